#!/usr/bin/env bash
# Builds the Debian package in build/default (configured and built already by scripts/test.sh, or
# here) and checks it as a distribution would: lintian, the AppStream metainfo, the file list
# and modes against the intended ones, the changelog's version, and the programs run from the
# package extracted into a scratch root: the command-line program's four tests on the
# simulated board, and every program's shared libraries resolved from the system.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default

# lintian tags accepted as warnings, with the reason; none today.
accepted_warnings=()

failed=0
pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failed=1; }

cmake --preset default >/dev/null
cmake --build --preset default
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/fx2test_${version}_amd64.deb
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "FAIL: cpack made no $deb"; exit 1; }
pass "built $(basename "$deb")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "=== lintian"
suppress=()
[ ${#accepted_warnings[@]} -eq 0 ] || suppress=(--suppress-tags "$(IFS=,; echo "${accepted_warnings[*]}")")
status=0
lintian --fail-on error,warning "${suppress[@]}" "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$scratch/lintian.log" || true
if [ "$status" = 0 ]; then pass "lintian: no errors, no warnings beyond the accepted ones"; else fail "lintian"; fi

echo "=== control fields"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libusb-1.0-0 libusbredirparser1 libstdc++6; do
    if [[ ", $depends" == *", $lib "* ]]; then pass "depends on $lib"; else fail "depends on $lib"; fi
done
for field in Section:electronics Version:$version Architecture:amd64; do
    value=$(dpkg-deb -f "$deb" "${field%%:*}")
    if [ "$value" = "${field#*:}" ]; then pass "$field"; else fail "$field (is '$value')"; fi
done

echo "=== file list"
# Every file and link the package lays down, with its mode; directories are 0755 (lintian).
expected="-rwxr-xr-x ./usr/bin/fx2test
-rwxr-xr-x ./usr/bin/fx2test-board
-rwxr-xr-x ./usr/bin/fx2test-cli
-rwxr-xr-x ./usr/bin/fx2test-sim
-rw-r--r-- ./usr/share/applications/fx2test.desktop
-rw-r--r-- ./usr/share/doc/fx2test/70-fx2test.rules
-rw-r--r-- ./usr/share/doc/fx2test/changelog.gz
-rw-r--r-- ./usr/share/doc/fx2test/copyright
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/fx2test.png
-rw-r--r-- ./usr/share/man/man1/fx2test-board.1.gz
-rw-r--r-- ./usr/share/man/man1/fx2test-cli.1.gz
-rw-r--r-- ./usr/share/man/man1/fx2test-sim.1.gz
-rw-r--r-- ./usr/share/man/man1/fx2test.1.gz
-rw-r--r-- ./usr/share/metainfo/io.github.fx2test.fx2test.metainfo.xml"
expected=$(echo "$expected" | LC_ALL=C sort -k2)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort -k2)
if [ "$actual" = "$expected" ]; then
    pass "file list and modes"
else
    fail "file list and modes"
    diff <(echo "$expected") <(echo "$actual") || true
fi
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
if [ "$owners" = root/root ]; then pass "every entry owned by root/root"; else fail "every entry owned by root/root (also: $owners)"; fi

echo "=== the package extracted into a scratch root"
root=$scratch/root
dpkg -x "$deb" "$root"
for program in "$root"/usr/bin/*; do
    missing=$(ldd "$program" | grep 'not found' || true)
    if [ -z "$missing" ]; then pass "$(basename "$program"): libraries found"; else fail "$(basename "$program"): $missing"; fi
done
# The dialog programs on an X display: each must come up and stay up (ended by timeout, 124)
# rather than stop at once for a missing library or platform plugin.
for program in fx2test fx2test-sim; do
    status=0
    (cd "$scratch" && XDG_RUNTIME_DIR=$scratch xvfb-run -a timeout 3 "$root/usr/bin/$program" >/dev/null 2>&1) || status=$?
    if [ "$status" = 124 ]; then pass "$program: the dialog starts"; else fail "$program: the dialog starts (ended with $status)"; fi
done
if appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null; then
    pass "appstreamcli validate"
else
    fail "appstreamcli validate"
    appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || true
fi
zcat "$root/usr/share/doc/fx2test/changelog.gz" >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
if [ "$changelog_version" = "$version" ]; then
    pass "changelog's latest entry is $version"
else
    fail "changelog's latest entry is $version (is $changelog_version)"
fi
if grep -q 'XXXX' "$root/usr/share/doc/fx2test/70-fx2test.rules" && [ ! -e "$root/usr/lib/udev" ] && [ ! -e "$root/lib/udev" ]; then
    pass "udev rule only as a template (no board ids configured)"
else
    fail "udev rule only as a template (no board ids configured)"
fi

cli=$root/usr/bin/fx2test-cli
if [ -x "$cli" ]; then
    cli_version=$(timeout 10 "$cli" --version 2>&1 || true)
    if [[ "$cli_version" == *"$version"* ]]; then pass "fx2test-cli --version: $cli_version"; else fail "fx2test-cli --version gives $version (is '$cli_version')"; fi
    status=0
    (cd "$scratch" && timeout 120 "$cli" --sim all) || status=$?
    if [ "$status" = 0 ]; then pass "fx2test-cli --sim all from the package: exit 0"; else fail "fx2test-cli --sim all from the package: exit $status"; fi
else
    fail "fx2test-cli in the package"
fi

board=$root/usr/bin/fx2test-board
board_version=$("$board" --version 2>&1 || true)
if [[ "$board_version" == *"$version"* ]]; then pass "fx2test-board --version: $board_version"; else fail "fx2test-board --version gives $version (is '$board_version')"; fi

if [ "$failed" = 0 ]; then echo "packages: all checks passed"; else echo "packages: some checks failed"; fi
exit "$failed"
