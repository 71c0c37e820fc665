#!/usr/bin/env bash
# Runs a test program against a deliberately broken build and passes when the program rejected it
# for the expected reason: it exited with 1 (a case failed; not a usage error, a crash or a
# timeout) and printed the failure line of the expected case.
#
#   expect-case-fails.sh 'FAILURE LINE' COMMAND [ARGS...]
#
# The failure line is matched as a whole line of fixed text ("FAIL CaseName" for the wintest
# programs, "[ FAIL ] title" for the driver's test program).
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: $0 'FAILURE LINE' COMMAND [ARGS...]" >&2; exit 2; }
expected=$1
shift
out=$("$@" 2>&1 | tr -d '\r')
status=$?
printf '%s\n' "$out"
if [ "$status" != 1 ]; then
    echo "expected exit status 1 (a case failed), got $status"
    exit 1
fi
if ! printf '%s\n' "$out" | grep -qFx -e "$expected"; then
    echo "rejected, but not by: $expected"
    exit 1
fi
echo "rejected as expected: $expected"
