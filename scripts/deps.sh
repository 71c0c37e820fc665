#!/usr/bin/env bash
# Installs the Debian packages that building and testing fx2test needs, if any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libusbredirparser-dev
          qt6-base-dev libusb-1.0-0-dev umockdev libumockdev-dev
          libcli11-dev nlohmann-json3-dev
          fonts-liberation fonts-dejavu-core xvfb xauth twm xdotool imagemagick locales
          clang-14 libclang-rt-14-dev ccache python3)
if [ "${FX2_WINDOWS:-1}" = 1 ]; then
    packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine)
fi
# The checks of the Debian package and the Windows zip.
packages+=(dpkg-dev lintian appstream unzip)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
