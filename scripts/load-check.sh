#!/usr/bin/env bash
# Runs tests on a small slice of CPUs kept fully busy by stress-ng, where a race or a timing
# assumption in a test shows as a failure. The slice is LOAD_CPUS (default 6,7: two cores, so that
# other work on the machine is not disturbed); stress-ng runs one CPU hog per core of it, and the
# tests run on the same cores, inside a fresh network namespace.
#
# Usage: bash scripts/load-check.sh <preset> [ctest arguments...]
#   e.g. bash scripts/load-check.sh dev -L '^(net|controller|sim|e2e)$' --repeat until-fail:3
# The tsan preset's tests run without address randomisation (setarch -R), as in the test command.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

preset=${1:?usage: load-check.sh <preset> [ctest arguments...]}
shift
cpus=${LOAD_CPUS:-6,7}
hogs=$(taskset -c "$cpus" nproc)

taskset -c "$cpus" stress-ng --cpu "$hogs" --timeout 3600s --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null || true' EXIT

run=(ctest --preset "$preset" -j "$hogs" "$@")
if [ "$preset" = tsan ]; then run=(setarch "$(uname -m)" -R "${run[@]}"); fi
unshare --net -- bash -c 'ip link set lo up && exec "$@"' load-check taskset -c "$cpus" "${run[@]}"
