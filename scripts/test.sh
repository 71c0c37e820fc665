#!/usr/bin/env bash
# Installs what is missing, builds fx2test and runs every test: the Linux build, the same build
# under AddressSanitizer and UndefinedBehaviorSanitizer, the tests with threads under
# ThreadSanitizer, fx2test-cli on a real Linux kernel USB stack in QEMU against fx2test-board,
# the fuzz targets for a short fixed time each, then the Windows program
# cross-built with MinGW-w64 and tested under Wine (with its test kernel driver); and the
# release artefacts: the Debian package and the Windows zip, each checked as installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
for preset in default asan tsan; do
    echo "=== preset: $preset"
    start=$SECONDS
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
    echo "=== preset $preset: $((SECONDS - start)) s"
    if [ "$preset" = default ]; then
        echo "=== real Linux kernel in QEMU"
        bash scripts/test-kernel.sh
    fi
done
echo "=== Debian package"
start=$SECONDS
bash scripts/test-packages.sh
echo "=== Debian package: $((SECONDS - start)) s"
echo "=== fuzz targets"
start=$SECONDS
bash scripts/fuzz.sh 20
echo "=== fuzz: $((SECONDS - start)) s"
echo "=== Windows program under Wine"
bash scripts/test-windows.sh
echo "=== Windows zip"
start=$SECONDS
bash scripts/test-windows-zip.sh
echo "=== Windows zip: $((SECONDS - start)) s"
