#!/bin/sh
# Runs a command as the leader of a session of its own at the lower weight the browser checks'
# chromium gets (scripts/chromium.sh), and answers its exit status. For a check that, like a
# browser, keeps whole cores busy for minutes (vitest's workers): in the tests' session, which the
# kernel weighs as much as all of chromium's sessions together, it took the processor from the
# browser checks beside it, and on two cores their pages missed their 30 s bounds. A signal to this
# script ends the command's whole process group, so that a test's timeout leaves nothing running.
setsid /bin/sh -c 'echo 10 >/proc/self/autogroup 2>/dev/null || true; exec "$@"' light-session "$@" &
leader=$!
trap 'kill -TERM -- "-$leader" 2>/dev/null' TERM INT HUP
while :; do
  wait "$leader"
  status=$?
  # A trapped signal ends `wait` early; the command's own end is the one that counts.
  kill -0 "$leader" 2>/dev/null || exit "$status"
done
