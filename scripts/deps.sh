#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing. Uses sudo only when not
# root.
set -euo pipefail

packages=(
    make pkg-config cmake g++ clang-format libgtest-dev libpng-dev zlib1g-dev
    libjpeg62-turbo-dev clang libclang-rt-14-dev libbenchmark-dev qt6-base-dev
    libfprint-2-dev libglib2.0-dev libtiff-tools xauth xvfb
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg -s "$package" >/dev/null 2>&1; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends \
        "${missing[@]}"
fi
