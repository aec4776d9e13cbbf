#!/usr/bin/env bash
# Installs what is missing, checks that every tracked C++ source is formatted, builds the test
# tree in build-test/ (optimised, with AddressSanitizer and UBSan) and runs every test through
# ctest, headless (the fuzz targets' committed corpora among them); then builds the launcher's
# worker tests alone under ThreadSanitizer in build-tsan/ and runs them; then runs every fuzz target
# briefly under the sanitizers (scripts/fuzz.sh, PELLORY_FUZZ_SECONDS each, default 20; 0 skips
# the stage), and prints a summary of what was not there and what skipped. An unformatted source
# fails the run at the end, after the tests. In a CI run (CI=true) the shared test data and the
# reference core are required: without them the run fails before testing.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$PELLORY_ROOT/build-test"
pellory_install_packages
# Every tracked C++ source is formatted with the tree's .clang-format (scripts/format.sh).
format_status=0
bash "$PELLORY_ROOT/scripts/format.sh" --check || format_status=1
# Dear ImGui 1.86, built from Debian's source package inside the tree (fails naming the apt step).
bash "$PELLORY_ROOT/scripts/fetch_imgui_source.sh" "$build"
pellory_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORY_SANITIZE=ON
# The reference core for the differential tests; a failed fetch only makes those tests skip.
bash "$PELLORY_ROOT/scripts/fetch_reference_core.sh" "$build" || true

case "${CI:-}" in
    true | 1)
        cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
        data="$(cache_value PELLORY_TEST_DATA_DIR)"
        core="$(cache_value PELLORY_REFERENCE_CORE)"
        missing=0
        if [ ! -d "$data" ]; then
            echo "error: CI run without the shared test data: $data does not exist" >&2
            missing=1
        fi
        if [ ! -f "$core" ]; then
            echo "error: CI run without the reference core: $core could not be fetched" \
                "(scripts/fetch_reference_core.sh)" >&2
            missing=1
        fi
        [ "$missing" -eq 0 ] || exit 1
        ;;
esac

export SDL_VIDEODRIVER=offscreen
export SDL_AUDIODRIVER=dummy
# The leak checker's own record of dynamically loaded thread-local blocks goes wrong once the
# GL driver's libraries are unloaded (it then reads a bogus block and crashes at exit, after the
# tests passed), so it does not follow __tls_get_addr; leaks are still checked.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
unset DISPLAY
cd "$build"
status=0
ctest --output-on-failure -j "$(pellory_jobs)" "$@" || status=$?

# ThreadSanitizer needs a tree of its own; it holds only the worker tests and what they link.
tsan="$PELLORY_ROOT/build-tsan"
cmake -S "$PELLORY_ROOT" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELLORY_TSAN=ON -DPELLORY_BUILD_BENCH=OFF
cmake --build "$tsan" --target pellory_tests_launcher_jobs pellory_tests_launcher_commit -j "$(pellory_jobs)"
(cd "$tsan" && TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" \
    ctest --output-on-failure -j "$(pellory_jobs)" -R '^(LauncherJobs|LauncherModCommit)\.') || status=$?

# A short run of every fuzz target, several at a time; a crash, leak, hang or sanitizer report
# fails the run (the input is in build-fuzz/fuzz-findings/).
fuzz_seconds="${PELLORY_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" != 0 ]; then
    bash "$PELLORY_ROOT/scripts/fuzz.sh" all "$fuzz_seconds" || status=$?
fi

bash "$PELLORY_ROOT/scripts/test_summary.sh" "$build"
if [ "$format_status" -ne 0 ]; then
    echo "error: sources not formatted (listed above); scripts/format.sh formats them" >&2
    status=1
fi
exit "$status"
