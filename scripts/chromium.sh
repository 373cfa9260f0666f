#!/bin/sh
# Chromium for the browser checks, started without the right to raise its own threads' priority.
# The checks run as root, and chromium as root puts its GPU, compositor and I/O threads at nice -8:
# a page drawing 3D on the software GPU then takes the processor from every test beside it at about
# six times their weight, which a user's browser cannot do. Without CAP_SYS_NICE chromium's requests
# fail quietly and every thread keeps the priority it started with. STAGEHAND_CHROMIUM_BINARY names
# the browser.
browser=${STAGEHAND_CHROMIUM_BINARY:-/usr/bin/chromium}
if [ "$(id -u)" != 0 ]; then
  # Without root there is nothing to drop (and no right to change the bounding set).
  exec "$browser" "$@"
fi
exec setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice -- "$browser" "$@"
