#!/usr/bin/env bash
# Installs what is missing, builds the test tree in build-test/ (optimised, with
# AddressSanitizer and UBSan) and runs every test through ctest, headless; then builds the
# launcher's job tests alone under ThreadSanitizer in build-tsan/ and runs them.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

pellory_install_packages
pellory_build "$PELLORY_ROOT/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORY_SANITIZE=ON
# The reference core for the differential tests; a failed fetch only makes those tests skip.
bash "$PELLORY_ROOT/scripts/fetch_reference_core.sh" "$PELLORY_ROOT/build-test" || true

export SDL_VIDEODRIVER=offscreen
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
unset DISPLAY
cd "$PELLORY_ROOT/build-test"
ctest --output-on-failure -j "$(pellory_jobs)" "$@"

# ThreadSanitizer needs a tree of its own; it holds only the job tests and what they link.
cmake -S "$PELLORY_ROOT" -B "$PELLORY_ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLORY_TSAN=ON -DPELLORY_BUILD_BENCH=OFF
cmake --build "$PELLORY_ROOT/build-tsan" --target pellory_tests_launcher_jobs -j "$(pellory_jobs)"
cd "$PELLORY_ROOT/build-tsan"
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" ctest --output-on-failure -j "$(pellory_jobs)" -R '^LauncherJobs\.'
