#!/usr/bin/env bash
# Installs what is missing, configures and builds the dev preset (debug, sanitizers, warnings as
# errors), then runs every test inside a fresh network namespace with only loopback up, so that no
# test can send a packet off this machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset dev
cmake --build --preset dev -j "$jobs"

unshare --net -- bash -c "ip link set lo up && ctest --preset dev -j $jobs"
