#!/usr/bin/env bash
# scripts/fuzz.sh [TARGET|all|rotate] [SECONDS]
#
# Builds the libFuzzer targets of fuzz/ with Debian's clang, AddressSanitizer and UBSan in
# build-fuzz/, then runs TARGET (default: every target) for SECONDS each (default 20), several
# at a time (PELLORY_FUZZ_JOBS, default the number of processors). Each run starts from the
# committed seeds in fuzz/corpus/<target>/ and keeps what it adds in
# build-fuzz/fuzz-corpus/<target>/; a crash, leak, hang (over PELLORY_FUZZ_TIMEOUT seconds,
# default 30), sanitizer report or allocation over the memory cap (2 GB) is written to
# build-fuzz/fuzz-findings/ and makes the script fail. Logs go to build-fuzz/fuzz-logs/.
#
# "rotate" builds and runs only a slice of the targets that fits PELLORY_FUZZ_BUDGET seconds
# (default 300) of wall time at SECONDS each, PELLORY_FUZZ_JOBS at a time; the slices group the
# targets by how much of the tree they need built. The slice moves on by
# one slice per commit (its position in the history), so successive commits fuzz every target in
# turn; PELLORY_FUZZ_ROTATION picks a slice by number instead. The test run uses it; the targets
# that ran and those left for other slices are listed in build-fuzz/fuzz-logs/plan.txt.
# PELLORY_FUZZ_BUILD_ONLY=1 builds what the same arguments would run, and runs nothing.
#
# A finding is mended at its cause, and its input is kept under fuzz/corpus/<target>/ so that
# the corpus replay tests of every build run it from then on.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

target="${1:-all}"
seconds="${2:-20}"
jobs="${PELLORY_FUZZ_JOBS:-$(pellory_jobs)}"
# A hang is a unit still running after this many seconds. A few legitimate units are slow
# under the sanitizers: a capture request may ask for the largest capture ring (over a gigabyte,
# several seconds to allocate and clear), and several targets share the processors.
timeout_s="${PELLORY_FUZZ_TIMEOUT:-30}"
build="$PELLORY_ROOT/build-fuzz"

case "$seconds" in
    '' | *[!0-9]*) echo "SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

budget="${PELLORY_FUZZ_BUDGET:-300}"
case "$budget" in
    '' | *[!0-9]*) echo "PELLORY_FUZZ_BUDGET must be a whole number, not '$budget'" >&2; exit 2 ;;
esac

pellory_install_packages
# Line tables are enough for the reports; -O1 is the usual level for coverage-guided fuzzing and
# compiles in about half the time of -O2. A compiler warning fails the build, as in every tree of a
# test run.
CC=clang CXX=clang++ cmake -S "$PELLORY_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DPELLORY_SANITIZE=ON -DPELLORY_FUZZ=ON -DPELLORY_BUILD_BENCH=OFF -DPELLORY_WERROR=ON >/dev/null

# Every target the tree defines, in name order.
mapfile -t all_targets < <(ninja -C "$build" -t targets all | sed -n 's/^fuzz\/fuzz_\([A-Za-z0-9_]*\): .*/\1/p' | sort -u)
if [ ${#all_targets[@]} -eq 0 ]; then
    echo "no fuzz targets defined in $build" >&2
    exit 2
fi
targets=()
rest=()
case "$target" in
    all) targets=("${all_targets[@]}") ;;
    rotate)
        # The targets in order of how much of the tree they need built (the compile steps of what
        # they link), so that a slice's targets share their libraries and a slice of small
        # targets builds little; then as many targets as the budget holds, in slices of equal size.
        mapfile -t all_targets < <(for name in "${all_targets[@]}"; do
            printf '%06d %s\n' "$(ninja -C "$build" -t commands "fuzz/fuzz_$name" | grep -c -- ' -c ')" "$name"
        done | sort | cut -d' ' -f2)
        fits=$(( budget * jobs / (seconds > 0 ? seconds : 1) ))
        [ "$fits" -ge 1 ] || fits=1
        slices=$(( (${#all_targets[@]} + fits - 1) / fits ))
        per_slice=$(( (${#all_targets[@]} + slices - 1) / slices ))
        rotation="${PELLORY_FUZZ_ROTATION:-$(git -C "$PELLORY_ROOT" rev-list --count HEAD 2>/dev/null || echo 0)}"
        slice=$(( rotation % slices ))
        for i in "${!all_targets[@]}"; do
            if [ $(( i / per_slice )) -eq "$slice" ]; then targets+=("${all_targets[$i]}"); else rest+=("${all_targets[$i]}"); fi
        done
        ;;
    *)
        for name in "${all_targets[@]}"; do [ "$name" = "$target" ] && targets+=("$name"); done
        ;;
esac
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz target named '$target' in $build/fuzz" >&2
    exit 2
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j "$jobs"
[ "${PELLORY_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

mkdir -p "$build/fuzz-logs" "$build/fuzz-findings"
{
    echo "ran (${seconds} s each): ${targets[*]}"
    if [ "$target" = rotate ]; then
        echo "slice $(( slice + 1 )) of $slices; left for the other slices: ${rest[*]:-none}"
    fi
} >"$build/fuzz-logs/plan.txt"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PELLORY_ROOT/fuzz/lsan.supp}"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy

# One target: its own work corpus, the committed seeds read beside it, the limits of the project.
run_one() {
    local name="$1" work="$build/fuzz-corpus/$1" seeds="$PELLORY_ROOT/fuzz/corpus/$1"
    local extra=() status=0 temp
    mkdir -p "$work"
    rm -f "$build/fuzz-findings/$name-"*
    [ -f "$PELLORY_ROOT/fuzz/$name.dict" ] && extra+=("-dict=$PELLORY_ROOT/fuzz/$name.dict")
    [ -d "$seeds" ] && extra+=("$seeds")
    # The target makes its pellory-fuzz-* folder in a temporary folder of this run's own, and
    # removes it as it exits; one that dies (a crash, a sanitizer report, out of memory, a hang)
    # leaves it, so the whole run's folder goes once the target has ended.
    temp="$(mktemp -d "${TMPDIR:-/tmp}/pellory-fuzz-run-$name.XXXXXX")"
    (cd "$build/fuzz-findings" && TMPDIR="$temp" "$build/fuzz/fuzz_$name" "$work" "${extra[@]}" \
        -max_total_time="$seconds" -timeout="$timeout_s" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$name-") \
        >"$build/fuzz-logs/$name.log" 2>&1 || status=$?
    rm -rf "$temp"
    local done_line stats
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz-logs/$name.log" | tail -n 1 || true)"
    stats="$(grep -E '^stat::number_of_executed_units' "$build/fuzz-logs/$name.log" | awk '{print $2}' || true)"
    if [ "$status" -eq 0 ]; then
        printf '%-22s ok     %s executions; %s\n' "$name" "${stats:-?}" "${done_line#*DONE   }"
    else
        printf '%-22s FAILED (exit %s): see %s\n' "$name" "$status" "$build/fuzz-logs/$name.log"
    fi
    return "$status"
}
export -f run_one
export build seconds timeout_s PELLORY_ROOT

echo "Fuzzing ${#targets[@]} target(s) for ${seconds} s each, ${jobs} at a time"
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || status=$?
if [ "$status" -ne 0 ]; then
    echo "Findings (inputs) in $build/fuzz-findings:" >&2
    ls -1 "$build/fuzz-findings" >&2 || true
    exit 1
fi
