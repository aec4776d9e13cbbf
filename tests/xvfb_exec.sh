#!/usr/bin/env bash
# xvfb_exec.sh COMMAND [ARG...]: runs COMMAND with DISPLAY set to a private X server (Xvfb,
# 1280x1024, 24 bits) and stops the server when it ends; COMMAND's exit status is the script's.
# The server picks its own free display and names it once it accepts connections (-displayfd),
# so servers started at the same moment by other tests never take the same number.
set -u
dir="$(mktemp -d "${TMPDIR:-/tmp}/pellory-xvfb.XXXXXX")" || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
number=""
read -r number <"$dir/display"
case "$number" in
    '' | *[!0-9]*)
        echo "xvfb_exec.sh: Xvfb named no display:" >&2
        cat "$dir/xvfb.log" >&2
        kill "$server" 2>/dev/null
        exit 1
        ;;
esac
status=0
DISPLAY=":$number" "$@" || status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
