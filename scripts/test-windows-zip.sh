#!/usr/bin/env bash
# Builds the Windows zip in build/windows and checks it: its file list, that the programs in it
# import system DLLs only, and that they run under Wine from the unpacked folder in a fresh
# prefix: the command line's version and, with no board, `list` ending with exit 2; the
# dialog program's resources (dialog, icon, version record) checked by the conformance program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
wine=/usr/lib/wine/wine64  # the 64-bit loader itself: this machine runs no 32-bit programs

failed=0
pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failed=1; }

cmake --preset windows >/dev/null
cmake --build --preset windows --target fx2test fx2test-cli fx2_dialog_conformance
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=fx2test-${version}-win64
zip=$build/$name.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP >/dev/null)
[ -f "$zip" ] || { echo "FAIL: cpack made no $zip"; exit 1; }
pass "built $(basename "$zip")"

scratch=$(mktemp -d "$PWD/$build/zip-check.XXXXXX")
prefix=$scratch/wineprefix
cleanup() {
    WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "=== file list"
expected="$name/LICENSE.txt
$name/README.txt
$name/THIRD-PARTY-NOTICES.txt
$name/fx2test-cli.exe
$name/fx2test.exe"
expected=$(echo "$expected" | LC_ALL=C sort)
actual=$(zipinfo -1 "$zip" | grep -v '/$' | LC_ALL=C sort)
if [ "$actual" = "$expected" ]; then
    pass "file list"
else
    fail "file list"
    diff <(echo "$expected") <(echo "$actual") || true
fi

unzip -q "$zip" -d "$scratch"
dir=$scratch/$name
if grep -q $'\r$' "$dir/README.txt" && grep -q 'MIT License' "$dir/LICENSE.txt"; then
    pass "README.txt with Windows line ends, LICENSE.txt"
else
    fail "README.txt with Windows line ends, LICENSE.txt"
fi

echo "=== system DLLs only"
system_dlls='^(kernel32|user32|gdi32|advapi32|setupapi|msvcrt|comctl32|shell32|ole32|version)\.dll$'
for exe in "$dir"/*.exe; do
    others=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
             grep -Ev "$system_dlls" || true)
    if [ -z "$others" ]; then pass "$(basename "$exe"): system DLLs only"; else fail "$(basename "$exe") also imports: $others"; fi
done

echo "=== under Wine, from the unpacked zip"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! WINEPREFIX=$prefix timeout 180 "$wine" wineboot -i >/dev/null 2>&1 ||
   ! WINEPREFIX=$prefix timeout 120 wineserver -w; then
    echo "FAIL: a fresh Wine prefix"
    exit 1
fi
status=0
out=$(cd "$dir" && WINEPREFIX=$prefix timeout 60 "$wine" fx2test-cli.exe --version 2>/dev/null) || status=$?
out=${out//$'\r'/}
if [ "$status" = 0 ] && [[ "$out" == *"$version"* ]]; then
    pass "fx2test-cli.exe --version: $out"
else
    fail "fx2test-cli.exe --version gives $version with exit 0 (exit $status: '$out')"
fi
status=0
(cd "$dir" && WINEPREFIX=$prefix timeout 60 "$wine" fx2test-cli.exe list >/dev/null 2>&1) || status=$?
if [ "$status" = 2 ]; then pass "fx2test-cli.exe list with no board: exit 2"; else fail "fx2test-cli.exe list with no board: exit 2 (is $status)"; fi
status=0
WINEPREFIX=$prefix timeout 120 "$wine" "$build/tests/windows/fx2_dialog_conformance.exe" "$dir/fx2test.exe" \
    ResourcesAreTheDialogTheIconAndTheVersionRecord >"$scratch/conformance.log" 2>/dev/null || status=$?
if [ "$status" = 0 ] && grep -q '1 passed, 0 failed' "$scratch/conformance.log"; then
    pass "fx2test.exe: resources and version record"
else
    fail "fx2test.exe: resources and version record (exit $status)"
    cat "$scratch/conformance.log"
fi

if [ "$failed" = 0 ]; then echo "windows zip: all checks passed"; else echo "windows zip: some checks failed"; fi
exit "$failed"
