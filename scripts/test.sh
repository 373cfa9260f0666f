#!/usr/bin/env bash
# Installs what is missing, configures and builds the dev preset (debug, sanitizers, warnings as
# errors), then runs every test inside a fresh network namespace with only loopback up, so that no
# test can send a packet off this machine; then the multi-threaded modules' tests under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
# Formatting is checked first: it takes seconds, and a tree clang-format would change is not merged.
bash scripts/check-format.sh
# STAGEHAND_JOBS: how many compile jobs at once (default: one per core); the tests get two more.
jobs=${STAGEHAND_JOBS:-$(nproc)}
# Tests get two slots more: dozens of them spend most of their time waiting on real time (a set's
# gap, a prop's reboot, a page's countdown), and on two cores two such tests alone would leave the
# machine idle while the rest queue behind them.
test_jobs=$((jobs + 2))
# The four builds of one commit take about 1.5 GB of ccache's space; its default of 5 GB would let
# a few commits' worth push out what the next clone of the same commit needs. A limit set by the
# caller is kept.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}
cmake --preset dev
cmake --build --preset dev -j "$jobs"

unshare --net -- bash -c "ip link set lo up && ctest --preset dev -j $test_jobs"

# The fuzz targets (clang, libFuzzer) are built, not run, so that their build cannot rot unseen; the
# run above already replays their seed corpora. Built without optimisation or debug information:
# what can rot is the compiling and linking, which that checks at a fraction of the fuzzing
# build's cost. Its own build directory leaves a fuzzing build in build/fuzz alone.
cmake --preset fuzz-check
cmake --build --preset fuzz-check -j "$jobs"

# The libraries once more without the unity build, where every source compiles alone: a missing
# include or a file-scope name two sources share, which the unity build can hide, fails here.
# Unoptimised and without debug information, like the fuzz check: it checks the compiling only.
cmake --preset nonunity
cmake --build --preset nonunity -j "$jobs"
# Both are compile checks: on a CI machine their objects (several gigabytes) go at once, so that the
# ThreadSanitizer build below has the disk they took.
if [ "${CI:-}" = "true" ]; then
  rm -rf build/fuzz-check build/nonunity
fi

# ThreadSanitizer cannot share a process with AddressSanitizer, so every module whose code runs
# on several threads gets a second build of only its test programs (and the end-to-end programs
# that join them), run in a fresh namespace as well. setarch -R runs them (also the test listing
# at build time) without address randomisation: TSan's fixed memory layout fails on kernels with
# high mmap randomisation otherwise. Left out there (the test preset's exclude filter):
#  - the Secret Service and mDNS backend tests: they run mostly inside GLib and libdbus, which
#    are not instrumented, and TSan reports those libraries' own locking;
#  - the remote pairing search: a million codes of pure hashing, too slow under TSan and with no
#    shared state beyond its per-thread counters;
#  - the bind-policy tests: single-threaded, they fork children that run ip(8) through the
#    shell, which under TSan fails now and then; the ASan run keeps them;
#  - the shell's window tests (the window, its media permissions, the engine in it): they run
#    inside GTK and WebKit, not instrumented either (the loopback door, the shell's threaded
#    code, is covered by the browser test against the TSan-built loopback fixture);
#  - the sim's two generated-data checks and the page's API types check: single-threaded
#    generators, no code of ours threaded.
# The reports TSan gives on code that is not ours are suppressed in scripts/tsan.supp, each with
# its reason.
arch=$(uname -m)
cmake --preset tsan
available=$(cmake --build --preset tsan --target help)
tsan_targets=()
for t in runtime_tests net_tests proto_tests live_tests jam_runtime_tests controller_tests sim_tests fleet_tests library_tests audio_tests \
  core_tests gig_tests remote_tests provision_tests commands_tests mobile_plugin_tests shell_tests shell_loopback_fixture e2e_tests fleet_e2e_tests firmware_e2e_tests; do
  if grep -q "^$t:" <<<"$available"; then tsan_targets+=(--target "$t"); fi
done
setarch "$arch" -R cmake --build --preset tsan -j "$jobs" "${tsan_targets[@]}"
unshare --net -- bash -c "ip link set lo up && setarch $arch -R ctest --preset tsan -j $test_jobs"
