#!/usr/bin/env bash
# Builds the Windows program (MinGW-w64 cross build, x86_64 and i686) and tests it under Wine in a
# fresh prefix: discovery on the real SetupAPI, the dialog's conformance from another process
# (under Xvfb), and that the conformance check rejects deliberately broken dialogs; then, with the
# simulated board's kernel driver installed in the prefix, the driver's own tests and the program
# end to end on the board (device layer, commands and the unchanged fx2test.exe), and that those
# tests catch a device layer without its abort and a driver without its cancel routine. Ends with
# "N passed, M failed" and a non-zero exit code when anything failed.
#
#   bash scripts/test-windows.sh               build and test
#   bash scripts/test-windows.sh --screenshot  also save docs/screenshot-windows.png
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

screenshot=0
[ "${1:-}" = --screenshot ] && screenshot=1

wine=/usr/lib/wine/wine64  # the 64-bit loader itself: this machine runs no 32-bit programs
build=$root/build/windows
passed=0
failed=0
prefix=
work=

pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }

finish() {
    if [ -n "$prefix" ]; then
        WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
        rm -rf "$prefix"
    fi
    [ -n "$work" ] && rm -rf "$work"
}
trap finish EXIT

# Counts the PASS and FAIL lines of a test program's output.
count_cases() {
    local log=$1 p f
    p=$(grep -c '^PASS ' "$log")
    f=$(grep -c '^FAIL ' "$log")
    passed=$((passed + p))
    failed=$((failed + f))
}

# Runs a Wine program in the prefix, bounded; its output goes to the log and to the terminal.
wine_run() {
    local seconds=$1 log=$2
    shift 2
    WINEPREFIX=$prefix WINEDEBUG=-all timeout "$seconds" "$@" 2>/dev/null | tee "$log"
    return "${PIPESTATUS[0]}"
}

echo "=== build: windows (x86_64) and windows-i686"
FX2_WINDOWS=1 bash scripts/deps.sh
for preset in windows windows-i686; do
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
        pass "build $preset"
    else
        fail "build $preset"
    fi
done
# The i686 build compiles platform/windows/setupapi_records.cpp: its static_asserts pin the
# 32-bit SetupAPI record sizes (28, 28, 5), as the x86_64 build pins 32, 32, 8.

exe=$build/app/fx2test.exe
if [ ! -f "$exe" ]; then
    fail "fx2test.exe was built"
    echo "$passed passed, $failed failed"
    exit 1
fi

echo "=== fx2test.exe imports system DLLs only"
system_dlls='^(kernel32|user32|gdi32|advapi32|setupapi|msvcrt|comctl32|shell32|ole32|version)\.dll$'
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
echo "$imports"
others=$(echo "$imports" | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls")
if [ -z "$others" ]; then pass "system DLLs only"; else fail "system DLLs only (also: $others)"; fi

echo "=== fx2test-cli.exe: a console program that imports system DLLs only"
cli_exe=$build/cli/fx2test-cli.exe
if [ -f "$cli_exe" ]; then
    cli_imports=$(x86_64-w64-mingw32-objdump -p "$cli_exe" | sed -n 's/^\s*DLL Name: //p')
    echo "$cli_imports"
    others=$(echo "$cli_imports" | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls")
    if [ -z "$others" ]; then pass "fx2test-cli.exe: system DLLs only"; else fail "fx2test-cli.exe: system DLLs only (also: $others)"; fi
    if x86_64-w64-mingw32-objdump -p "$cli_exe" | grep -q 'Subsystem.*Windows CUI'; then
        pass "fx2test-cli.exe: console subsystem"
    else
        fail "fx2test-cli.exe: console subsystem"
    fi
else
    fail "fx2test-cli.exe was built"
fi

echo "=== Wine prefix"
prefix=$(mktemp -d /tmp/fx2test-wine.XXXXXX)
work=$(mktemp -d /tmp/fx2test-variants.XXXXXX)
export WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
if WINEPREFIX=$prefix WINEDEBUG=-all timeout 180 "$wine" wineboot -i >/dev/null 2>&1 &&
    WINEPREFIX=$prefix timeout 120 wineserver -w; then
    pass "fresh Wine prefix"
else
    fail "fresh Wine prefix"
    echo "$passed passed, $failed failed"
    exit 1
fi

echo "=== discovery on the real SetupAPI"
wine_run 180 "$work/discovery.log" "$wine" "$build/tests/windows/fx2_discovery_test.exe"
count_cases "$work/discovery.log"
grep -q ' passed, ' "$work/discovery.log" ||
    fail "discovery test program ran to its end"
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1

# Runs a Wine program with its arguments under its own X server, bounded.
x_run() {
    local log=$1
    shift
    WINEPREFIX=$prefix WINEDEBUG=-all timeout 240 xvfb-run -a -s "-screen 0 1024x768x24" \
        sh -c '"$0" "$@"; rc=$?; wineserver -k; exit $rc' "$wine" "$@" 2>/dev/null | tee "$log"
    return "${PIPESTATUS[0]}"
}

# Runs the conformance program against one program.
conformance() {
    local program=$1 log=$2 filter=${3:-}
    x_run "$log" "$build/tests/windows/fx2_dialog_conformance.exe" "$program" "$filter"
}

echo "=== the dialog in the test process"
x_run "$work/icons.log" "$build/tests/windows/fx2_dialog_icons_test.exe"
count_cases "$work/icons.log"
grep -q ' passed, ' "$work/icons.log" || fail "dialog icons test ran to its end"

echo "=== the dialog's conformance"
conformance "$exe" "$work/conformance.log"
count_cases "$work/conformance.log"
grep -q ' passed, ' "$work/conformance.log" || fail "conformance program ran to its end"

# ---- Broken variants: the conformance program must reject each ----------------------------------
cxx=x86_64-w64-mingw32-g++-posix
app_objects=("$build/app/CMakeFiles/fx2test.dir/Fx2App.cpp.obj"
             "$build/app/CMakeFiles/fx2test.dir/Fx2Dlg.cpp.obj"
             "$build/platform/windows/CMakeFiles/fx2_afx_main.dir/afx_win32_main.cpp.obj")
libs=("$build/console/libfx2_console.a" "$build/platform/windows/libfx2_afx.a"
      "$build/device/libfx2_device.a" -lsetupapi -luser32 -lgdi32)

# build_variant <name> <script.rc> [extra objects and link flags...]
build_variant() {
    local name=$1 script=$2
    shift 2
    x86_64-w64-mingw32-windres -O coff -I "$root/app" "$script" -o "$work/$name.res" &&
        $cxx -static -static-libgcc -static-libstdc++ -mwindows -o "$work/$name.exe" \
            "$@" "${app_objects[@]}" "$work/$name.res" "${libs[@]}"
}

# expect_rejected <name> <case that must fail>
expect_rejected() {
    local name=$1 case_name=$2
    echo "--- variant: $name"
    if [ ! -f "$work/$name.exe" ]; then
        fail "variant $name was built"
        return
    fi
    if conformance "$work/$name.exe" "$work/$name.log" "$case_name" >/dev/null; then
        fail "variant $name is rejected (the conformance program passed it)"
    elif grep -q "^FAIL $case_name" "$work/$name.log"; then
        pass "variant $name is rejected by $case_name"
    else
        fail "variant $name is rejected by $case_name"
        cat "$work/$name.log"
    fi
}

echo "=== broken variants"
rc=$root/app/fx2test.rc
# A system menu (and with it a close box) the dialog must not have.
sed 's/^STYLE DS_SETFONT/STYLE WS_SYSMENU | DS_SETFONT/' "$rc" >"$work/wrong-style.rc"
# "Transmite to Serial" ahead of "Receive from Serial" in the template: the tab order changes,
# the layout does not.
awk '/"Receive from Serial"/ { held = $0; next } { print } /"Transmite to Serial"/ { print held }' \
    "$rc" >"$work/wrong-tab-order.rc"
cmp -s "$rc" "$work/wrong-style.rc" && fail "variant wrong-style differs from the script"
cmp -s "$rc" "$work/wrong-tab-order.rc" && fail "variant wrong-tab-order differs from the script"

build_variant wrong-style "$work/wrong-style.rc"
build_variant wrong-tab-order "$work/wrong-tab-order.rc"
# A dialog whose cancel handling ends nothing: Escape does not close it.
$cxx -std=c++20 -O2 -I "$root" -c "$root/tests/windows/variants/ignore_cancel.cpp" \
    -o "$work/ignore_cancel.obj" &&
    build_variant escape-stays-open "$rc" "$work/ignore_cancel.obj" -Wl,--allow-multiple-definition

expect_rejected wrong-style DialogWindowStyles
expect_rejected wrong-tab-order TabOrderFollowsTheTemplate
expect_rejected escape-stays-open EscapeExitAndCloseEndTheProgram

# ---- The simulated board: its driver in this prefix, then the program end to end -----------------
# Everything above ran with no board present; from here on the prefix has the board's test driver
# (tests/windows/driver), whose private control codes the end-to-end programs use to arm faults and
# read back what the board was sent.
e2e=$build/tests/windows/e2e
driver_build=$root/build/windows-driver
nocancel_build=$root/build/windows-driver-nocancel

# Adds the closing "N passed, M failed" of a program that prints no PASS/FAIL lines of its own.
count_closing_line() {
    local log=$1 what=$2 line
    line=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -1)
    if [ -z "$line" ]; then
        fail "$what ran to its end"
        return
    fi
    passed=$((passed + ${line%% passed*}))
    line=${line#* passed, }
    failed=$((failed + ${line%% failed}))
}

# expect_caught <name> <log> <case that must fail>: a deliberately broken piece must fail that case.
expect_caught() {
    local name=$1 log=$2 case_name=$3
    if grep -q "^FAIL $case_name" "$log"; then
        # What the broken piece did, as the case saw it.
        tr -d '\r' <"$log" | sed -n "/^FAIL $case_name/,/^[^ ]/{/^  /p}"
        pass "variant $name is caught by $case_name"
    else
        fail "variant $name is caught by $case_name"
        cat "$log"
    fi
}

echo "=== the simulated board's driver, installed here, and its own tests"
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
timeout 240 bash tests/windows/driver/run-driver-tests.sh --prefix "$prefix" --build "$driver_build" \
    >"$work/driver.log" 2>&1
grep -E '^\[ FAIL \]|passed, ' "$work/driver.log"
count_closing_line "$work/driver.log" "driver test program"
grep -qE '^\[ FAIL \]' "$work/driver.log" && cat "$work/driver.log"

echo "=== end to end: the device layer and the commands on the board"
wine_run 180 "$work/e2e-device.log" "$wine" "$e2e/fx2_e2e_device_test.exe"
count_cases "$work/e2e-device.log"
grep -q ' passed, ' "$work/e2e-device.log" || fail "device end-to-end program ran to its end"
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1

echo "=== end to end: fx2test.exe on the board"
x_run "$work/e2e-dialog.log" "$e2e/fx2_e2e_dialog_test.exe" "$exe"
count_cases "$work/e2e-dialog.log"
grep -q ' passed, ' "$work/e2e-dialog.log" || fail "dialog end-to-end program ran to its end"

echo "=== end to end: fx2test-cli.exe on the board, by serial"
wine_run 180 "$work/e2e-cli.log" "$wine" "$e2e/fx2_e2e_cli_test.exe" "$cli_exe"
count_cases "$work/e2e-cli.log"
grep -q ' passed, ' "$work/e2e-cli.log" || fail "command-line end-to-end program ran to its end"
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1

echo "--- variant: a device layer that leaves a timed-out image read in the driver"
# The program's own source with the abort after a timed-out image read taken out, linked into the
# end-to-end program in place of the real one.
sed 's|^\( *\)AbortTransfer(end, EP_IMAGE_IN, m_dwTimeout);|\1(void)end;|' "$root/device/Fx2Device.cpp" \
    >"$work/Fx2Device-no-abort.cpp"
if cmp -s "$root/device/Fx2Device.cpp" "$work/Fx2Device-no-abort.cpp"; then
    fail "variant no-abort differs from the source"
elif $cxx -std=c++20 -O2 -Wall -Wextra -Werror -I "$root" -c "$work/Fx2Device-no-abort.cpp" -o "$work/Fx2Device-no-abort.obj" &&
    $cxx -static -static-libgcc -static-libstdc++ -o "$work/no-abort.exe" \
        "$e2e/CMakeFiles/fx2_e2e_device_test.dir/device_e2e_test.cpp.obj" \
        "$e2e/CMakeFiles/fx2_e2e_device_test.dir/__/fake_interfaces.cpp.obj" \
        "$work/Fx2Device-no-abort.obj" "$build/device/CMakeFiles/fx2_device.dir/Fx2Discovery.cpp.obj" \
        "$build/console/libfx2_console.a" "$e2e/libfx2_e2e_board.a" \
        "$build/tests/windows/libfx2_wintest.a" -lsetupapi; then
    wine_run 120 "$work/no-abort.log" "$wine" "$work/no-abort.exe" TimedOutImageRead >/dev/null
    expect_caught no-abort "$work/no-abort.log" TimedOutImageReadIsAbortedBeforeItReturns
else
    fail "variant no-abort was built"
fi
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1

echo "=== the board removed again (install.exe /u): no device"
(cd "$driver_build" && WINEPREFIX=$prefix WINEDEBUG=-all timeout 60 "$wine" install.exe /u 2>/dev/null)
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
wine_run 120 "$work/e2e-device-gone.log" "$wine" "$e2e/fx2_e2e_device_test.exe" --no-board
count_cases "$work/e2e-device-gone.log"
grep -q ' passed, ' "$work/e2e-device-gone.log" || fail "device end-to-end program ran without the board"
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
x_run "$work/e2e-dialog-gone.log" "$e2e/fx2_e2e_dialog_test.exe" "$exe" --no-board
count_cases "$work/e2e-dialog-gone.log"
grep -q ' passed, ' "$work/e2e-dialog-gone.log" || fail "dialog end-to-end program ran without the board"
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1
wine_run 120 "$work/e2e-cli-gone.log" "$wine" "$e2e/fx2_e2e_cli_test.exe" "$cli_exe" --no-board
count_cases "$work/e2e-cli-gone.log"
grep -q ' passed, ' "$work/e2e-cli-gone.log" || fail "command-line end-to-end program ran without the board"

echo "--- variant: the board's driver without a cancel routine"
# A timed-out vendor request can then only be ended by closing the handle: the device object
# would not stay usable.
if timeout 240 bash tests/windows/driver/run-driver-tests.sh --prefix "$prefix" --build "$nocancel_build" \
    --no-cancel-routine --install-only >"$work/nocancel-install.log" 2>&1; then
    wine_run 120 "$work/nocancel.log" "$wine" "$e2e/fx2_e2e_device_test.exe" TimedOutVendorRequest \
        >/dev/null
    expect_caught no-cancel-routine "$work/nocancel.log" TimedOutVendorRequestIsCancelledAndTheObjectStaysUsable
else
    fail "variant no-cancel-routine was installed"
    cat "$work/nocancel-install.log"
fi
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1

# ---- Screenshot for the README ----------------------------------------------------------------------
if [ "$screenshot" = 1 ]; then
    echo "=== screenshot"
    mkdir -p docs
    # Wine draws the caption only on its own desktop window.
    WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 xvfb-run -a -s "-screen 0 640x400x24" \
        sh -c '"$0" explorer /desktop=fx2,640x400 "$1" >/dev/null 2>&1 &
               sleep 8; import -window root -crop 360x260+0+0 "$2"; wineserver -k' \
        "$wine" "$exe" "$root/docs/screenshot-windows.png" 2>/dev/null
    if [ -s docs/screenshot-windows.png ]; then
        echo "saved docs/screenshot-windows.png"
    else
        fail "screenshot"
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
