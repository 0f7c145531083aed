#!/usr/bin/env bash
# Set-up, build and the main job on built-in defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" Release OFF
exec "$root/build/tools/qscam" "$@"
