#!/bin/sh
# Runs a program against a Secret Service of its own: meant to be started by dbus-run-session, it
# starts gnome-keyring's secrets component on that private session bus with a fresh login keyring
# unlocked by a test password, in a throw-away home folder. Exits 77 with the reason when the
# keyring daemon cannot start.
set -u
home=$(mktemp -d) || { echo "no temporary folder"; exit 77; }
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if ! out=$(printf 'pellory-test-password' | gnome-keyring-daemon --unlock --components=secrets 2>&1); then
    echo "gnome-keyring-daemon did not start: $out"
    exit 77
fi
# The daemon takes its name on the bus after it has forked away: a program asking before then
# would have the bus start a second daemon of its own, in the real home folder, whose keyring is
# locked. The outer time-out bounds the wait.
name_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
until name_owned; do
    sleep 0.01
done
"$@"
