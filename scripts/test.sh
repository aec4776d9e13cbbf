#!/usr/bin/env bash
# Installs what is missing, builds the test tree in build-test/ (optimised, with
# AddressSanitizer and UBSan) and runs every test through ctest, headless.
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
