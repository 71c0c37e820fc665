#!/usr/bin/env bash
# Builds the Windows program (MinGW-w64 cross build) and runs its whole test suite under Wine with
# CTest: `ctest --preset windows` (the tests, their fixtures and their order are in
# tests/windows/CMakeLists.txt). This script installs what is missing and gives the dialog tests
# one X server (Xvfb) for the run.
#
#   bash scripts/test-windows.sh               build and test
#   bash scripts/test-windows.sh --screenshot  also save docs/screenshot-windows.png
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

screenshot=0
case "${1:-}" in
"") ;;
--screenshot) screenshot=1 ;;
*) echo "usage: $0 [--screenshot]" >&2; exit 2 ;;
esac

FX2_WINDOWS=1 bash scripts/deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

# The dialog tests share this X server; the screen matches what they were written against.
status=0
xvfb-run -a -s "-screen 0 1024x768x24" ctest --preset windows || status=$?

if [ "$screenshot" = 1 ]; then
    echo "=== screenshot"
    prefix=$(mktemp -d /tmp/fx2test-screenshot.XXXXXX)
    trap 'WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1; rm -rf "$prefix"' EXIT
    bash tests/windows/wine-prefix.sh create "$prefix"
    mkdir -p docs
    rm -f docs/screenshot-windows.png
    # Wine draws the caption only on its own desktop window.
    WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 xvfb-run -a -s "-screen 0 640x400x24" \
        sh -c '"$0" explorer /desktop=fx2,640x400 "$1" >/dev/null 2>&1 &
               sleep 8; import -window root -crop 360x260+0+0 "$2"; wineserver -k' \
        /usr/lib/wine/wine64 "$root/build/windows/app/fx2test.exe" "$root/docs/screenshot-windows.png" \
        2>/dev/null || true
    if [ -s docs/screenshot-windows.png ]; then
        echo "saved docs/screenshot-windows.png"
    else
        echo "screenshot failed" >&2
        status=1
    fi
fi
exit "$status"
