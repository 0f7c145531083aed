#!/usr/bin/env bash
# Set-up, build and every test. test.sh [BUILD_DIR] [BUILD_TYPE] [SANITIZE]
# SANITIZE thread builds with ThreadSanitizer and runs the tests labelled threads (the test
# properties carry its options and suppressions).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=${1:-"$root/build"}
san=${3:-OFF}
"$root/scripts/build.sh" "$dir" "${2:-Release}" "$san"
select=()
if [ "$san" = thread ]; then select=(-L threads); fi
ctest --test-dir "$dir" --output-on-failure -j "${QS_JOBS:-$(nproc)}" --timeout 300 "${select[@]}"
