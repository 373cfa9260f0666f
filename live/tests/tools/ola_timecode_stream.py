#!/usr/bin/env python3
"""Sends `count` EBU (25 fps) timecodes through OLA's ola_timecode, one per frame period, starting
at `start_frame`; each timecode is the frame the wall of elapsed time has reached, so a slow
ola_timecode run skips frames instead of falling behind."""
import subprocess
import sys
import time

count = int(sys.argv[1])
start_frame = int(sys.argv[2])
t0 = time.monotonic()
last = -1
sent = 0
while sent < count:
    frame = start_frame + int((time.monotonic() - t0) / 0.04)
    if frame == last:
        time.sleep(0.005)
        continue
    last = frame
    s, f = divmod(frame, 25)
    m, s = divmod(s, 60)
    h, m = divmod(m, 60)
    code = f"{h:02}:{m:02}:{s:02}:{f:02}"
    if subprocess.run(["ola_timecode", "-f", "EBU", code], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit(1)
    sent += 1
