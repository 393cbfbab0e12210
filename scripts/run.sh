#!/usr/bin/env bash
# The main job: installs what is missing, builds the SDK, installs it into ./out, lists the
# installed files, then runs the FVC2002 evaluation (on the folders given as arguments, or on
# the four sets DB1_B..DB4_B of the image data folder).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/deps.sh"

configure_and_build "$root/build" -DORVELLA_BUILD_TESTS=OFF
cmake --install "$root/build" --prefix "$root/out" >/dev/null
echo "Installed into $root/out:"
(cd "$root/out" && find . -type f | sort)
echo
echo "FVC2002 evaluation:"
"$root/build/bench/evaluate" "$@"
