#!/usr/bin/env bash
# Installs what is missing, builds the Release tree in build/ and runs the program with the
# given arguments.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

pellory_install_packages
bash "$PELLORY_ROOT/scripts/fetch_imgui_source.sh" "$PELLORY_ROOT/build"
pellory_build "$PELLORY_ROOT/build" -DCMAKE_BUILD_TYPE=Release
exec "$PELLORY_ROOT/build/pellory" "$@"
