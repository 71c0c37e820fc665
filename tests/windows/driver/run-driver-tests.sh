#!/usr/bin/env bash
# Builds the simulated-board driver (fx2sim.sys), its installer and its Win32 test program with
# MinGW-w64, installs the driver in a Wine prefix and runs the tests there.
#
#   run-driver-tests.sh [--prefix DIR] [--build DIR] [--no-cancel-routine] [--install-only] [--keep]
#                       [-- TEST_FILTER]
#
#   --prefix DIR          use (or create) this Wine prefix; it is kept afterwards. Without it a
#                         fresh prefix is created in a temporary directory and removed at the end
#                         (unless --keep).
#   --build DIR           where the binaries go (default: <repo>/build/windows-driver).
#   --no-cancel-routine   build the driver without a cancel routine and check that the test
#                         program catches it: succeeds only if the CancelIoEx test fails.
#   --install-only        build and install the driver in the prefix (give --prefix), run no tests:
#                         for harnesses that test the program against the simulated board.
#   TEST_FILTER           run only the tests whose title contains this text.
#
# Exit status 0 when the tests pass (or, with --no-cancel-routine, when they fail as they must).
# Wine's own chatter goes to <build>/wine.log.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
build="$repo/build/windows-driver"
prefix=""
keep=0
no_cancel=0
install_only=0
filter=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-cancel-routine) no_cancel=1; shift ;;
    --install-only) install_only=1; shift ;;
    --) shift; filter="${1:-}"; break ;;
    *) echo "usage: $0 [--prefix DIR] [--build DIR] [--no-cancel-routine] [--install-only] [--keep] [-- TEST_FILTER]" >&2
       exit 2 ;;
    esac
done

if [[ $install_only -eq 1 && -z "$prefix" ]]; then
    echo "--install-only needs --prefix DIR" >&2
    exit 2
fi

wine=/usr/lib/wine/wine64
for tool in x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++ "$wine" wineserver; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (see scripts/deps.sh)" >&2; exit 2; }
done

mkdir -p "$build"
build="$(cd "$build" && pwd)"
log="$build/wine.log"
: >"$log"

own_prefix=0
if [[ -z "$prefix" ]]; then
    prefix="$(mktemp -d /tmp/fx2sim-prefix.XXXXXX)"
    own_prefix=1
fi
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start=$SECONDS
stamp() { echo "[$((SECONDS - start)) s] $*"; }

cleanup() {
    timeout 20 wineserver -k >>"$log" 2>&1 || true
    if [[ $own_prefix -eq 1 && $keep -eq 0 ]]; then
        rm -rf "$prefix"
    fi
}
trap cleanup EXIT

# A fresh prefix takes a while: create it while the compilers run.
boot_pid=""
if [[ ! -f "$prefix/system.reg" ]]; then
    stamp "creating Wine prefix $prefix"
    ( timeout 90 "$wine" wineboot -i >>"$log" 2>&1; timeout 60 wineserver -w >>"$log" 2>&1 ) &
    boot_pid=$!
fi

warn=(-Wall -Wextra -Werror -Wshadow -Wno-missing-field-initializers) # as fx2_warnings() in CMake
driver_flags=()
[[ $no_cancel -eq 1 ]] && driver_flags+=(-DNO_CANCEL_ROUTINE)

stamp "building fx2sim.sys${driver_flags:+ (${driver_flags[*]})}"
x86_64-w64-mingw32-gcc -std=gnu11 -O2 "${warn[@]}" "${driver_flags[@]}" -I"$here" \
    -I/usr/x86_64-w64-mingw32/include/ddk -fno-stack-protector -mno-stack-arg-probe -ffreestanding \
    -shared -nostdlib -nostartfiles -Wl,--subsystem,native -Wl,--entry,DriverEntry \
    -Wl,--image-base,0x140000000 -Wl,--dynamicbase -o "$build/fx2sim.sys" \
    "$here/fx2sim_main.c" "$here/fx2sim_ioctl.c" "$here/fx2sim_queue.c" "$here/fx2sim_board.c" \
    -lntoskrnl -lhal -lgcc
cp "$here/fx2sim.inf" "$build/fx2sim.inf"

stamp "building install.exe and driver_test.exe"
x86_64-w64-mingw32-gcc -std=gnu11 -O2 "${warn[@]}" -o "$build/install.exe" "$here/install.c" \
    -lsetupapi -lnewdev -static -static-libgcc &
install_build=$!
x86_64-w64-mingw32-g++ -std=c++20 -O1 "${warn[@]}" -Wnon-virtual-dtor -I"$repo" -I"$here" -o "$build/driver_test.exe" \
    "$here/driver_test.cpp" "$here/driver_test_faults.cpp" "$here/driver_test_support.cpp" \
    -lsetupapi -static -static-libgcc -static-libstdc++
wait "$install_build"

if [[ -n "$boot_pid" ]]; then
    wait "$boot_pid" || { echo "creating the Wine prefix failed; see $log" >&2; exit 1; }
    stamp "prefix ready"
fi

# Install in a fresh Wine session, then start another so that the driver file just copied is the
# one loaded (a driver loaded at an earlier start stays loaded until the session ends).
timeout 20 wineserver -k >>"$log" 2>&1 || true
stamp "installing the driver"
(cd "$build" && timeout 60 "$wine" install.exe fx2sim.inf 2>>"$log")
timeout 20 wineserver -k >>"$log" 2>&1 || true
if [[ $install_only -eq 1 ]]; then
    stamp "installed in $prefix"
    exit 0
fi

stamp "running driver_test.exe"
set +e
(cd "$build" && timeout 120 "$wine" driver_test.exe ${filter:+"$filter"} 2>>"$log") | tee "$build/driver_test.out"
status=${PIPESTATUS[0]}
set -e
stamp "done (driver_test.exe exit status $status)"

if [[ $no_cancel -eq 1 ]]; then
    if [[ $status -ne 0 ]] && grep -q '^\[ FAIL \] CancelIoEx ends a waiting read' "$build/driver_test.out"; then
        echo "as expected: without a cancel routine the CancelIoEx test fails"
        exit 0
    fi
    echo "a driver without a cancel routine was not caught" >&2
    exit 1
fi
exit "$status"
