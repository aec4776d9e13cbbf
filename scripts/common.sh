# Shared by run.sh and test.sh: installs missing Debian packages and configures a build tree.
# shellcheck shell=bash

PELLORY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

pellory_install_packages() {
    local wanted=() missing=() pkg
    while read -r pkg; do
        [ -n "$pkg" ] && wanted+=("$pkg")
    done < <(sed -e 's/#.*//' -e 's/[[:space:]]\+$//' "$PELLORY_ROOT/scripts/packages.txt")
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || { echo "Need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

pellory_jobs() {
    nproc 2>/dev/null || echo 2
}

# pellory_build <build dir> <cmake args...>
pellory_build() {
    local dir="$1"; shift
    cmake -S "$PELLORY_ROOT" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$(pellory_jobs)"
}
