#!/usr/bin/env bash
# Installs what is missing, checks that every tracked C++ source is formatted, builds the test
# tree in build-test/ (the product optimised, the tests lightly, all with AddressSanitizer and
# UBSan) and runs every test through ctest, headless (the fuzz targets' committed corpora among
# them) with a temporary folder of their own that must be empty afterwards (what is left in it
# fails the run, listed), and a build tree they must leave as they found it (a file they added,
# changed or removed there fails the run, listed); then runs the launcher's worker tests alone
# under ThreadSanitizer from build-tsan/, the same way; then fuzzes one slice of the fuzz targets
# for a fixed time budget (scripts/fuzz.sh rotate: PELLORY_FUZZ_SECONDS each, default 20, within
# PELLORY_FUZZ_BUDGET seconds, default 300; PELLORY_FUZZ_SECONDS=0 skips the stage;
# `scripts/fuzz.sh all` fuzzes every target), and prints a summary: the time of each stage, what
# was not there, what skipped and what did not run. The ThreadSanitizer tree and the fuzz slice
# are built while the tests run, at the lowest priority (their output is in
# build-test/background-build.log). An unformatted source fails the run at the end, after the
# tests. In a CI run (CI=true) the shared test data and the reference core are required: without
# them the run fails before testing. Every tree it builds treats a compiler warning as an error
# (PELLORY_WERROR).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$PELLORY_ROOT/build-test"
tsan="$PELLORY_ROOT/build-tsan"
summary="$build/stage-times.txt"
run_start=$(date +%s)
stage_name=""
stage_start=$run_start
stage_lines=()
# stage NAME: closes the running stage (its time goes to the summary) and starts NAME.
stage() {
    local now
    now=$(date +%s)
    [ -z "$stage_name" ] || stage_lines+=("$(printf '%-26s %5d s' "$stage_name" $((now - stage_start)))")
    stage_name="$1"
    stage_start=$now
    [ -z "$1" ] || echo "==== $1"
}
not_run=()

stage "install"
pellory_install_packages
# Every tracked C++ source is formatted with the tree's .clang-format (scripts/format.sh).
stage "format check"
format_status=0
bash "$PELLORY_ROOT/scripts/format.sh" --check || format_status=1
# Dear ImGui 1.86, built from Debian's source package inside the tree (fails naming the apt step).
stage "ImGui source"
bash "$PELLORY_ROOT/scripts/fetch_imgui_source.sh" "$build"
# Line tables are all the reports need; full debug information cost a fifth of the compile time.
stage "sanitizer build"
pellory_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORY_SANITIZE=ON -DPELLORY_WERROR=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# The reference core for the differential tests; a failed fetch only makes those tests skip.
stage "reference core"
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

fuzz_seconds="${PELLORY_FUZZ_SECONDS:-20}"
# Many tests spend much of their time waiting (on a child program, a timeout of the protocol
# under test, the sanitizers' leak check at exit), so the two trees the later stages need are
# built meanwhile, niced so that the tests keep the processors they use.
background_log="$build/background-build.log"
background_builds() {
    renice -n 19 -p "$BASHPID" >/dev/null
    # ThreadSanitizer needs a tree of its own; it holds only the worker tests and what they link.
    cmake -S "$PELLORY_ROOT" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DPELLORY_TSAN=ON -DPELLORY_BUILD_BENCH=OFF -DPELLORY_WERROR=ON
    cmake --build "$tsan" --target pellory_tests_launcher_jobs pellory_tests_launcher_commit -j "$(pellory_jobs)"
    if [ "$fuzz_seconds" != 0 ]; then
        PELLORY_FUZZ_BUILD_ONLY=1 bash "$PELLORY_ROOT/scripts/fuzz.sh" rotate "$fuzz_seconds"
    fi
}
# In a process group of its own, so that an early exit stops the builds with it.
set -m
(background_builds) >"$background_log" 2>&1 &
background_pid=$!
set +m
trap 'kill -- "-$background_pid" 2>/dev/null || true' EXIT

# tree_listing TREE: a line for every file and link in TREE, its path, size and time of change,
# and for every folder its path alone (a folder's time changes whenever something is made or
# removed in it, also for a moment). Left out is what ctest keeps for itself, Testing/ (its logs,
# LastTest.log among them) and the test lists it writes from each test program as it starts
# (*_groups.cmake, see tests/test_groups.cmake), and this script's own background-build.log and
# stage-times.txt. It reads what the file system records of each file, none of their contents:
# a fraction of a second on a tree of this size.
tree_listing() {
    (cd "$1" && find . \( -path ./Testing -o -path ./background-build.log -o -path ./stage-times.txt \
        -o -name '*_groups.cmake' \) -prune -o -type d -printf '%p\td\n' -o -printf '%p\t%y %s %T@\n')
}

# run_ctest TREE ARG...: ctest in TREE with a temporary folder (TMPDIR) of the tests' own, fresh
# for the run; whatever is left in it afterwards fails the run, listed (a test that passed removes
# what it made; one that failed names the folder it kept in its output). The folder lies in the
# usual temporary folder, not in the tree, whose path may be long: the program's save root, which
# the tests make below it, holds at most 95 characters. The builds in the background keep the
# usual temporary folder. A file the run added to the tree, changed or removed there fails the
# run too, listed: the programs under test keep files beside themselves and in their working
# folder, both in the tree, and what a test let them write there is what the next run, or a
# person starting a test program by hand, would start from.
leftovers=()
tree_changes=()
run_ctest() {
    local tree="$1" tmp ctest_status=0 left=() before changed=()
    shift
    tmp="$(mktemp -d "${TMPDIR:-/tmp}/pellory-ctest.XXXXXX")"
    # Open to every user as the system's temporary folder is: run as root, the tests of refused
    # permissions make their folders here and use them as an unprivileged user.
    chmod 1777 "$tmp"
    before="$(tree_listing "$tree")"
    (cd "$tree" && TMPDIR="$tmp" ctest --output-on-failure "$@") || ctest_status=$?
    mapfile -t changed < <(awk -F '\t' -v tree="$tree" '
        NR == FNR { before[$1] = $2; next }
        { after[$1] = 1 }
        !($1 in before) { print "added:   " tree substr($1, 2) }
        ($1 in before) && before[$1] != $2 { print "changed: " tree substr($1, 2) }
        END { for (path in before) if (!(path in after)) print "removed: " tree substr(path, 2) }' \
        <(printf '%s\n' "$before") <(tree_listing "$tree") | sort -k2)
    if [ ${#changed[@]} -ne 0 ]; then
        echo "error: the tests changed the build tree $tree:" >&2
        printf '  %s\n' "${changed[@]}" >&2
        tree_changes+=("${changed[@]}")
        ctest_status=1
    fi
    mapfile -t left < <(find "$tmp" -mindepth 1 -maxdepth 1 | sort)
    if [ ${#left[@]} -eq 0 ]; then
        rmdir "$tmp"
        return "$ctest_status"
    fi
    echo "error: the tests left these in their temporary folder $tmp:" >&2
    printf '  %s\n' "${left[@]}" >&2
    leftovers+=("${left[@]}")
    return 1
}

stage "tests"
status=0
# Twice as many tests as processors: many tests spend much of their time waiting (on a child
# program, a timeout of the protocol under test, the sanitizers' leak check at exit).
test_jobs="${PELLORY_TEST_JOBS:-$((2 * $(pellory_jobs)))}"
run_ctest "$build" -j "$test_jobs" "$@" || status=$?

stage "rest of the builds"
built=1
if ! wait "$background_pid"; then
    cat "$background_log"
    echo "error: building the ThreadSanitizer tree or the fuzz slice failed (above)" >&2
    built=0
    status=1
fi
trap - EXIT
if [ "$built" -eq 1 ]; then
    stage "ThreadSanitizer tests"
    TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}" \
        run_ctest "$tsan" -j "$(pellory_jobs)" -R '^(LauncherJobs|LauncherModCommit)(\[|$)' || status=$?
else
    not_run+=("ThreadSanitizer tests and live fuzzing: their build failed")
fi

# One slice of the fuzz targets, several at a time; a crash, leak, hang or sanitizer report
# fails the run (the input is in build-fuzz/fuzz-findings/).
if [ "$fuzz_seconds" = 0 ]; then
    not_run+=("live fuzzing: PELLORY_FUZZ_SECONDS=0 (the committed corpora were replayed by ctest)")
elif [ "$built" -eq 1 ]; then
    stage "fuzzing"
    bash "$PELLORY_ROOT/scripts/fuzz.sh" rotate "$fuzz_seconds" || status=$?
fi
stage ""

bash "$PELLORY_ROOT/scripts/test_summary.sh" "$build"
echo "time per stage:"
printf '  %s\n' "${stage_lines[@]}"
printf '  %-26s %5d s\n' "whole run" $(($(date +%s) - run_start))
if [ -f "$PELLORY_ROOT/build-fuzz/fuzz-logs/plan.txt" ] && [ "$fuzz_seconds" != 0 ]; then
    echo "live fuzzing:"
    sed 's/^/  /' "$PELLORY_ROOT/build-fuzz/fuzz-logs/plan.txt"
fi
if [ ${#not_run[@]} -ne 0 ]; then
    echo "not run:"
    printf '  %s\n' "${not_run[@]}"
fi
printf '%s\n' "${stage_lines[@]}" >"$summary"
if [ ${#leftovers[@]} -ne 0 ]; then
    echo "error: the tests left these in their temporary folder:" >&2
    printf '  %s\n' "${leftovers[@]}" >&2
    status=1
fi
if [ ${#tree_changes[@]} -ne 0 ]; then
    echo "error: the tests changed these in the build tree (a test keeps what it lets the program" \
        "write in its own temporary folder):" >&2
    printf '  %s\n' "${tree_changes[@]}" >&2
    status=1
fi
if [ "$format_status" -ne 0 ]; then
    echo "error: sources not formatted (listed above); scripts/format.sh formats them" >&2
    status=1
fi
exit "$status"
