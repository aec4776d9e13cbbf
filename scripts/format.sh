#!/usr/bin/env bash
# Formats the tracked C++ sources (.h, .cpp, .c) with the tree's .clang-format, in place.
#   scripts/format.sh           formats every tracked source
#   scripts/format.sh --check   changes nothing; lists the sources clang-format would change and
#                               exits 1 when there is any
# Regions between "// clang-format off" and "// clang-format on" (hand-laid opcode and register
# tables) are left as they are.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *)
        echo "usage: scripts/format.sh [--check]" >&2
        exit 2
        ;;
esac

if ! command -v clang-format >/dev/null 2>&1; then
    echo "error: clang-format is not installed (scripts/packages.txt lists it)" >&2
    exit 2
fi

cd "$PELLORY_ROOT"
mapfile -d '' files < <(git ls-files -z -- '*.h' '*.cpp' '*.c')

if [ "$check" -eq 0 ]; then
    [ ${#files[@]} -eq 0 ] || printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i --style=file
    exit 0
fi

# A hundred files per clang-format run, several runs at a time (one run per file spent most of
# its time starting clang-format). A run names each file it would change in its error lines
# ("FILE:LINE:COL: error: ..."); each batch prints those names one line (one write) each, and a
# batch that failed without naming a file prints its output and a marker line.
mapfile -t changed < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 100 -P "$(pellory_jobs)" bash -c '
    out="$(clang-format --dry-run -Werror --style=file "$@" 2>&1)" && exit 0
    names="$(printf "%s\n" "$out" | sed -n "s/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p" | sort -u)"
    if [ -z "$names" ]; then
        printf "%s\n" "$out" >&2
        echo "clang-format failed on a batch without naming a file (output above)"
        exit 0
    fi
    while IFS= read -r name; do printf "%s\n" "$name"; done <<<"$names"' bash | sort -u)
unformatted=${#changed[@]}
[ "$unformatted" -eq 0 ] || printf '%s\n' "${changed[@]}"
if [ "$unformatted" -ne 0 ]; then
    echo "$unformatted source(s) not formatted; run scripts/format.sh" >&2
    exit 1
fi
