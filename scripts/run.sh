#!/usr/bin/env bash
# Builds fx2test and starts it on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
FX2_WINDOWS=0 bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target fx2test-sim
exec ./build/default/app/fx2test-sim "$@"
