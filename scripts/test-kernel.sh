#!/usr/bin/env bash
# The real-kernel suite: installs QEMU and busybox, builds the default preset and runs the tests
# labelled "kernel" (tests/kernel/): a Debian kernel in QEMU (no KVM needed) enumerates two
# boards that fx2test-board plays over usb-redir, and fx2test-cli tests them in the guest. The
# kernel package is downloaded with apt-get once and kept in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
FX2_WINDOWS=${FX2_WINDOWS:-0} bash scripts/deps.sh  # the Windows tool chain is not needed here
packages=(qemu-system-x86 busybox-static python3)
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
# The guest's kernel is resolved through the package lists: make sure there are some.
if ! apt-cache show linux-image-amd64 >/dev/null 2>&1; then
    sudo_cmd=()
    [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
fi
start=$SECONDS
cmake --preset default >/dev/null
cmake --build --preset default --target fx2test-board fx2test-cli
ctest --test-dir build/default -L kernel --output-on-failure
echo "=== kernel suite: $((SECONDS - start)) s"
