#!/usr/bin/env bash
# Fetches the source of Dear ImGui 1.86 (Debian's source package imgui=1.86+ds-1) into a build
# tree, where CMake builds it as the library pellory_imgui. Debian's prebuilt library is not
# used: it keeps 16-bit glyph code points, and the launcher needs 32-bit ones.
#
# Usage: scripts/fetch_imgui_source.sh BUILD_DIR
# Leaves BUILD_DIR/imgui-src/ (imgui.h, imgui.cpp, backends/, ...). Nothing to do when it is
# there. The package is fetched through a private deb-src list made from the machine's own
# deb entries, with its own package lists and cache inside BUILD_DIR, so the system's apt
# configuration is never changed. Fails, naming the step, when the source cannot be had.
set -euo pipefail

VERSION="1.86+ds-1"
UPSTREAM="1.86+ds"

build_dir="${1:-}"
if [ -z "$build_dir" ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
dest="$build_dir/imgui-src"
if [ -f "$dest/imgui.h" ] && [ -f "$dest/backends/imgui_impl_opengl3.cpp" ]; then
    exit 0
fi

fail() {
    echo "error: fetching the ImGui source: $*" >&2
    exit 1
}
command -v apt-get >/dev/null 2>&1 || fail "apt-get is not available"

work="$build_dir/imgui-apt"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/download"

# The private list: every deb entry of the machine's own configuration as a deb-src entry.
list="$work/sources.list"
: >"$list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >>"$list"
done
deb822="$work/parts/machine.sources"
: >"$deb822"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas keep their fields; only the type line changes.
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >>"$deb822"
    echo >>"$deb822"
done
if [ ! -s "$list" ] && [ ! -s "$deb822" ]; then
    fail "no deb entries in /etc/apt/sources.list or /etc/apt/sources.list.d to derive a deb-src list from"
fi

apt_opts=(
    -o "Dir::Etc::SourceList=$list"
    -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::Cache=$work/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=$(id -un)"
)
if ! apt-get "${apt_opts[@]}" -qq update >"$work/update.log" 2>&1; then
    cat "$work/update.log" >&2
    fail "'apt-get update' of the private deb-src list failed"
fi
if ! (cd "$work/download" &&
    apt-get "${apt_opts[@]}" -qq source --download-only "imgui=$VERSION" >"$work/source.log" 2>&1); then
    cat "$work/source.log" >&2
    fail "'apt-get source --download-only imgui=$VERSION' failed"
fi

orig="$(find "$work/download" -maxdepth 1 -name "imgui_${UPSTREAM}.orig.tar.*" -type f | head -n 1)"
[ -n "$orig" ] || fail "the orig tarball imgui_${UPSTREAM}.orig.tar.* is not among the downloaded files"

tmp="$build_dir/imgui-src.tmp"
rm -rf "$tmp"
mkdir -p "$tmp"
tar -xf "$orig" -C "$tmp" || fail "unpacking $orig failed"
top="$(find "$tmp" -name imgui.h -type f -printf '%h\n' | awk '{ print length, $0 }' | sort -n | head -n 1 | cut -d' ' -f2-)"
[ -n "$top" ] && [ -f "$top/backends/imgui_impl_opengl3.cpp" ] ||
    fail "$orig holds no imgui.h with backends/imgui_impl_opengl3.cpp beside it"
rm -rf "$dest"
mv "$top" "$dest"
rm -rf "$tmp"
# The private package lists and the download have served their purpose.
rm -rf "$work"
echo "ImGui $VERSION source in $dest"
