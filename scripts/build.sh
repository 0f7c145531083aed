#!/usr/bin/env bash
# build.sh DIR [BUILD_TYPE] [SANITIZE]: configures and builds the tree into DIR.
# SANITIZE: OFF, ON (AddressSanitizer and UndefinedBehaviorSanitizer) or thread (ThreadSanitizer).
# QS_JOBS sets the number of parallel compile jobs (default: every core).
# The configure and build output goes to DIR/logs; it is shown only when a step fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
type=${2:-Release}
san=${3:-OFF}
case "$san" in
  thread) flags=(-DQS_SANITIZE=OFF -DQS_TSAN=ON) ;;
  *) flags=(-DQS_SANITIZE="$san" -DQS_TSAN=OFF) ;;
esac
logs="$dir/logs"
mkdir -p "$logs"
if ! cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${flags[@]}" >"$logs/configure.log" 2>&1; then
  cat "$logs/configure.log" >&2
  echo "build: configuring $dir failed (log: $logs/configure.log)" >&2
  exit 1
fi
if ! cmake --build "$dir" -j "${QS_JOBS:-$(nproc)}" >"$logs/build.log" 2>&1; then
  # The failing commands and their messages, without ninja's progress lines.
  grep -v '^\[[0-9]*/[0-9]*\] ' "$logs/build.log" >&2 || true
  echo "build: building $dir failed (log: $logs/build.log)" >&2
  exit 1
fi
warnings=$(grep -c 'warning:' "$logs/build.log" || true)
if [ "$warnings" -gt 0 ]; then
  echo "build: built $dir, with $warnings warnings (log: $logs/build.log)"
else
  echo "build: built $dir"
fi
