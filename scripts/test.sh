#!/usr/bin/env bash
# Installs what is missing, builds fx2test and runs every test: the Linux build, the same build
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows program cross-built
# with MinGW-w64 and tested under Wine (with its test kernel driver).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
for preset in default asan; do
    echo "=== preset: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
echo "=== Windows program under Wine"
bash scripts/test-windows.sh
