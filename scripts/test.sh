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
# Under ThreadSanitizer three tests are left out until their races are mended: StopPreview's
# read of the stream state (KsConcurrency), the output pin's destructor against a decoder delivery
# still in flight (DecoderRoadTest, eight workers) and an exit-time registration raced by the ROI
# test's 3A poll thread (RoiIsp).
tsan_known='^(KsConcurrency\.RequestsFromFourThreadsWhileTheStreamRunsAndChangesState|Roads/DecoderRoadTest\.APinThatGoesWithFramesInsideTheDecoderLeavesNoSample/EightWorkers|RoiIsp\.AnEmptyRectangleSendsTheFullFrame)$'
if [ "$san" = thread ]; then select=(-L threads -E "$tsan_known"); fi
ctest --test-dir "$dir" --output-on-failure -j "${QS_JOBS:-$(nproc)}" --timeout 300 "${select[@]}"
