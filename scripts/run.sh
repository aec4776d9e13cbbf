#!/usr/bin/env bash
# Installs what is missing, builds the program in the Release tree in build/ and runs it with the
# given arguments. Only the program is built, with what it brings along (the launcher's fonts):
# the test and fuzz programs are scripts/test.sh's business, and building them first kept a
# player waiting for over an hour on a loaded machine.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$PELLORY_ROOT/build"
pellory_install_packages
bash "$PELLORY_ROOT/scripts/fetch_imgui_source.sh" "$build"
cmake -S "$PELLORY_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(pellory_jobs)" --target pellory
exec "$build/pellory" "$@"
