#!/usr/bin/env bash
# Installs what is missing, builds fx2test and runs every test: the Linux build, the same build
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows program cross-built
# with MinGW-w64 and tested under Wine (with its test kernel driver); and the release artefacts:
# the Debian package and the Windows zip, each checked as installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
for preset in default asan; do
    echo "=== preset: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
echo "=== Debian package"
bash scripts/test-packages.sh
echo "=== Windows program under Wine"
bash scripts/test-windows.sh
echo "=== Windows zip"
bash scripts/test-windows-zip.sh
