#!/usr/bin/env bash
# The main job: installs what is missing, builds the SDK, installs it into ./out and lists
# the installed files.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bash "$root/scripts/deps.sh"

configure_and_build "$root/build" -DORVELLA_BUILD_TESTS=OFF
cmake --install "$root/build" --prefix "$root/out" >/dev/null
echo "Installed into $root/out:"
(cd "$root/out" && find . -type f | sort)
