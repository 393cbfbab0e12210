#!/usr/bin/env bash
# The main job: installs what is missing, builds the SDK, the demo and the evaluation, installs
# the SDK into ./out and lists the installed files, then starts the demo window when there is a
# display; without one it runs the FVC2002 evaluation instead (on the folders given as
# arguments, or on the four sets DB1_B..DB4_B of the image data folder).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/deps.sh"

configure_and_build "$root/build" -DORVELLA_BUILD_TESTS=OFF
cmake --install "$root/build" --prefix "$root/out" >/dev/null
echo "Installed into $root/out:"
(cd "$root/out" && find . -type f | sort)
echo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    # The demo keeps its database "fpdatabase" in the folder it is started from.
    echo "Starting the demo window: $root/build/demo/orvella_demo"
    exec "$root/build/demo/orvella_demo"
fi
echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the FVC2002 evaluation instead of the demo window."
"$root/build/bench/evaluate" "$@"
