#!/usr/bin/env bash
# The main job: installs what is missing, builds the SDK and the demo, installs the SDK into
# ./out and lists the installed files, then starts the demo window when there is a display.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/deps.sh"

configure_and_build "$root/build" -DORVELLA_BUILD_TESTS=OFF
cmake --install "$root/build" --prefix "$root/out" >/dev/null
echo "Installed into $root/out:"
(cd "$root/out" && find . -type f | sort)

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    # The demo keeps its database "fpdatabase" in the folder it is started from.
    echo "Starting the demo window: $root/build/demo/orvella_demo"
    "$root/build/demo/orvella_demo"
else
    echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the demo window is not started."
fi
