#!/usr/bin/env bash
# Fetches the independent reference core that the differential tests under tests/reference
# compare our console against, without installing it: its Debian package depends on a large
# front end we do not need, so the .deb is downloaded and unpacked into the build tree.
#
# Usage: scripts/fetch_reference_core.sh BUILD_DIR
# Leaves BUILD_DIR/reference-core/usr/lib/x86_64-linux-gnu/libretro/<core>.so.
# Idempotent and never fatal: when the package cannot be had, the tests skip with a message.
set -uo pipefail

PKG=libretro-bsnes-mercury-accuracy
CORE=bsnes_mercury_accuracy_libretro.so

build_dir="${1:-}"
if [ -z "$build_dir" ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 0
fi

dest="$build_dir/reference-core"
found="$(find "$dest" -name "$CORE" -type f 2>/dev/null | head -n 1)"
if [ -n "$found" ]; then
    exit 0
fi

command -v apt-get >/dev/null 2>&1 || { echo "reference core: apt-get not available, differential tests will skip"; exit 0; }
command -v dpkg >/dev/null 2>&1 || { echo "reference core: dpkg not available, differential tests will skip"; exit 0; }

cache="$dest/cache"
mkdir -p "$cache" || exit 0

download() {
    # apt-get download writes into the current folder; the sandbox user cannot write into a
    # root-owned build tree, so the download runs as the caller.
    (cd "$cache" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$PKG" >/dev/null 2>&1)
}

if ! download; then
    # A fresh machine may have no package lists yet.
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
        download || true
    fi
fi

deb="$(find "$cache" -maxdepth 1 -name "${PKG}_*.deb" -type f 2>/dev/null | head -n 1)"
if [ -z "$deb" ]; then
    echo "reference core: could not download $PKG, differential tests will skip"
    exit 0
fi

if ! dpkg -x "$deb" "$dest" >/dev/null 2>&1; then
    echo "reference core: could not unpack $deb, differential tests will skip"
    exit 0
fi

found="$(find "$dest" -name "$CORE" -type f 2>/dev/null | head -n 1)"
if [ -z "$found" ]; then
    echo "reference core: $CORE not found in $deb, differential tests will skip"
fi
exit 0
