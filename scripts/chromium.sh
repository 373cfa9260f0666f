#!/bin/sh
# Chromium's headless shell for the browser checks, started so that the tests beside it get the
# processor first.
#  - Without the right to raise its own threads' priority. The checks run as root, and chromium as
#    root puts its GPU, compositor and I/O threads at nice -8. Where the kernel shares the processor
#    thread by thread (no autogroups, below), a page drawing 3D on the software GPU then takes it
#    from every test beside it at about six times their weight, which a user's browser cannot do.
#    Without CAP_SYS_NICE chromium's requests fail quietly and every thread keeps the priority it
#    started with.
#  - With a lower weight for its session. Playwright starts the browser as the leader of a session
#    of its own, and where the kernel groups processes by session (autogroup), each session gets an
#    equal share of the processor: one browser weighed as much as every other test, the programs the
#    pages talk to and ctest together, and with two browser checks running those got a third of the
#    processor between them. At the session's nice 10 the tests come first and the browser still
#    has all the processor they leave. Only a session this script leads is changed: started from
#    the tests' own session, the browser stays in it, and so do the tests' weights.
# STAGEHAND_CHROMIUM_BINARY names the browser. STAGEHAND_CHROMIUM_STDERR, when set, names a file
# the browser's standard error goes to instead, for the log of a check that fails.
browser=${STAGEHAND_CHROMIUM_BINARY:-/usr/bin/chromium-headless-shell}
if [ -n "${STAGEHAND_CHROMIUM_STDERR:-}" ]; then
  exec 2>>"$STAGEHAND_CHROMIUM_STDERR"
fi
session=$(awk '{ print $6 }' "/proc/$$/stat" 2>/dev/null)
if [ "$session" = "$$" ]; then
  # Raising an autogroup's nice value needs no privilege. A kernel built without autogroups has no
  # such file, and one with them switched off takes the value and ignores it.
  echo 10 >/proc/self/autogroup 2>/dev/null || true
fi
if [ "$(id -u)" != 0 ]; then
  # Without root there is nothing to drop (and no right to change the bounding set).
  exec "$browser" "$@"
fi
exec setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice -- "$browser" "$@"
