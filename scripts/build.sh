#!/usr/bin/env bash
# build.sh DIR [BUILD_TYPE] [SANITIZE]: configures and builds the tree into DIR.
# SANITIZE: OFF, ON (AddressSanitizer and UndefinedBehaviorSanitizer) or thread (ThreadSanitizer).
# QS_JOBS sets the number of parallel compile jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
type=${2:-Release}
san=${3:-OFF}
case "$san" in
  thread) flags=(-DQS_SANITIZE=OFF -DQS_TSAN=ON) ;;
  *) flags=(-DQS_SANITIZE="$san" -DQS_TSAN=OFF) ;;
esac
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${flags[@]}" >/dev/null
cmake --build "$dir" -j "${QS_JOBS:-$(nproc)}"
