#!/usr/bin/env bash
# build.sh DIR [BUILD_TYPE] [SANITIZE]: configures and builds the tree into DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
type=${2:-Release}
san=${3:-OFF}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQS_SANITIZE="$san" >/dev/null
cmake --build "$dir" -j "$(nproc)"
