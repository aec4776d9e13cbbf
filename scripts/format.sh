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

# Several files per clang-format run and several runs at a time; each run names the files it
# would change, one line each.
mapfile -t changed < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 25 -P "$(pellory_jobs)" sh -c '
    for f in "$@"; do
        clang-format --dry-run -Werror --style=file "$f" >/dev/null 2>&1 || echo "$f"
    done' sh | sort)
unformatted=${#changed[@]}
[ "$unformatted" -eq 0 ] || printf '%s\n' "${changed[@]}"
if [ "$unformatted" -ne 0 ]; then
    echo "$unformatted source(s) not formatted; run scripts/format.sh" >&2
    exit 1
fi
