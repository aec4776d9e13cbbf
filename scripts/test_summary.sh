#!/usr/bin/env bash
# Closing summary of the last ctest run in BUILD_DIR: whether the shared test data and the
# reference core were there, and every test that skipped, grouped by the reason it gave, so a
# suite that had nothing to test does not pass unnoticed.
#
# Usage: scripts/test_summary.sh BUILD_DIR
set -uo pipefail

build="${1:?usage: $0 BUILD_DIR}"
cache="$build/CMakeCache.txt"
log="$build/Testing/Temporary/LastTest.log"

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$cache" 2>/dev/null | head -n 1
}

echo
echo "==== Summary"
data="$(cache_value PELLORY_TEST_DATA_DIR)"
core="$(cache_value PELLORY_REFERENCE_CORE)"
if [ -n "$data" ] && [ -d "$data" ]; then
    echo "test data:      $data"
else
    echo "test data:      ABSENT (${data:-not configured}); the suites that read it skipped"
fi
if [ -n "$core" ] && [ -f "$core" ]; then
    echo "reference core: $core"
else
    echo "reference core: ABSENT (${core:-not configured}); the differential tests skipped"
fi

if [ ! -f "$log" ]; then
    echo "no ctest log in $build"
    exit 0
fi

# GoogleTest's counts over every test program that ran (a ctest test runs several cases).
awk '
    /^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\./ { ran += $2 }
    /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4 }
    /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { failed += $4 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:/ { skipped += $4 }
    END { printf "cases run:      %d (%d passed, %d failed, %d skipped)\n", ran, passed, failed, skipped }
' "$log"

# One "reason<TAB>case" line per skipped case. GoogleTest prints "[ RUN      ] CASE",
# "FILE:LINE: Skipped", the message, then "[  SKIPPED ] CASE (N ms)".
awk '
    /^\[ RUN      \] / { in_msg = 0; reason = ""; next }
    /: Skipped$/ { in_msg = 1; reason = ""; next }
    in_msg && /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
        name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
        if (reason == "") reason = "(no reason given)"
        printf "%s\t%s\n", reason, name
        in_msg = 0
        next
    }
    in_msg { reason = reason (reason == "" ? "" : " ") $0; next }
' "$log" | sort | awk -F '\t' '
    {
        if ($1 != last) { order[++n] = $1; last = $1 }
        count[$1]++
        if (count[$1] <= 3) names[$1] = names[$1] (count[$1] > 1 ? ", " : "") $2
        total++
    }
    END {
        if (total == 0) { print "skipped cases:  none"; exit }
        printf "skipped cases:  %d\n", total
        for (i = 1; i <= n; i++) {
            r = order[i]
            more = count[r] > 3 ? sprintf(" and %d more", count[r] - 3) : ""
            printf "  %s\n    %d: %s%s\n", r, count[r], names[r], more
        }
    }
'
