#!/bin/sh
# Runs a Windows program under Wine for the x86_64 build's tests (CMAKE_CROSSCOMPILING_EMULATOR):
#
#   cmake/wine-run.sh PROGRAM.exe [ARGS...]
#
# The 64-bit loader is called directly: where 32-bit Wine is installed the plain `wine` starts a
# 32-bit loader, which this kind of machine cannot run. The run is bounded (FX2_WINE_TIMEOUT
# seconds, 180 by default) and ends with `wineserver -k`, so that no Wine process outlives it and
# the next program starts a fresh session (with the kernel drivers installed in the prefix loaded
# anew). Wine uses WINEPREFIX as usual.
#
# With FX2_WINE_DISPLAY=1 the program needs a display: without DISPLAY it gets its own X server
# (xvfb-run).
if [ "${FX2_WINE_DISPLAY:-0}" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout "${FX2_WINE_TIMEOUT:-180}" /usr/lib/wine/wine64 "$@"
status=$?
timeout 30 wineserver -k >/dev/null 2>&1
[ "$status" = 124 ] && echo "wine-run: $1 was stopped after ${FX2_WINE_TIMEOUT:-180} s" >&2
exit "$status"
