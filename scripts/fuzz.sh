#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every target in fuzz/ for a fixed time from its seed corpus. Fails on any finding;
# the input that caused it is left in build/fuzz/runs/<target>/.
#
#   bash scripts/fuzz.sh [seconds per target]       (default 20, or $FX2_FUZZ_SECONDS)
#   bash scripts/fuzz.sh 3600 rc_script_fuzz        (one target, longer)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${FX2_FUZZ_SECONDS:-20}}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(parse_serial_fuzz interface_naming_fuzz string_descriptor_fuzz rc_script_fuzz board_driver_fuzz)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

root="$PWD"
failed=0
for target in "${targets[@]}"; do
    work="$root/build/fuzz/runs/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    # New inputs go to a scratch corpus; the committed seeds are only read.
    if (cd "$work" && "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=20 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
            corpus "$root/fuzz/corpus/$target") >"$work/log" 2>&1; then
        execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/log")
        echo "fuzz: $target: ${execs:-?} executions in ${seconds} s, no finding"
    else
        echo "fuzz: $target: FINDING (log and input in $work)"
        tail -n 60 "$work/log"
        failed=1
    fi
done
exit "$failed"
