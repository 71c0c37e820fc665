#!/usr/bin/env bash
# Installs what is missing, builds fx2test and runs every test: the Linux build, the same build
# under AddressSanitizer and UndefinedBehaviorSanitizer, the tests with threads under
# ThreadSanitizer, fx2test-cli on a real Linux kernel USB stack in QEMU against fx2test-board,
# the fuzz targets for a short fixed time each, then the Windows program
# cross-built with MinGW-w64 and tested under Wine (with its test kernel driver); and the
# release artefacts: the Debian package and the Windows zip, each checked as installed.
#
# Each step prints its time. Each build builds only what its step runs: the default preset
# everything (the programs are shipped from it), the sanitizer presets the tests and what they
# run (target fx2_tests), the fuzz preset the fuzz targets. The Debian package reuses the default
# build. With ccache installed every compiler call goes through it.
set -euo pipefail
cd "$(dirname "$0")/.."

step_start=$SECONDS
step() {  # step <name>: announces a step and starts its clock
    echo "=== $1"
    step_start=$SECONDS
}
done_step() {
    echo "=== $1: $((SECONDS - step_start)) s"
}
total_start=$SECONDS

step "dependencies"
bash scripts/deps.sh
done_step "dependencies"

if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    echo "ccache: $(ccache --version | head -n 1)"
fi

for preset in default asan tsan; do
    step "preset: $preset"
    cmake --preset "$preset" >/dev/null
    if [ "$preset" = default ]; then
        cmake --build --preset "$preset"
    else
        cmake --build --preset "$preset" --target fx2_tests
    fi
    echo "=== preset $preset: built in $((SECONDS - step_start)) s"
    ctest --preset "$preset"
    done_step "preset $preset"
    if [ "$preset" = default ]; then
        step "real Linux kernel in QEMU"
        bash scripts/test-kernel.sh
        done_step "real Linux kernel in QEMU"
    fi
done

step "Debian package"
bash scripts/test-packages.sh
done_step "Debian package"

step "fuzz targets"
bash scripts/fuzz.sh 20
done_step "fuzz"

step "Windows program under Wine"
bash scripts/test-windows.sh
done_step "Windows program under Wine"

step "Windows zip"
bash scripts/test-windows-zip.sh
done_step "Windows zip"

echo "=== all steps: $((SECONDS - total_start)) s"
