#!/usr/bin/env bash
# Set-up, build and every test. test.sh [BUILD_DIR] [BUILD_TYPE] [SANITIZE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=${1:-"$root/build"}
"$root/scripts/build.sh" "$dir" "${2:-Release}" "${3:-OFF}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
