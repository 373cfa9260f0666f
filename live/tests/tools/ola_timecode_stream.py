#!/usr/bin/env python3
"""Sends `count` EBU (25 fps) timecodes through olad, one per frame period, starting at
`start_frame`; each timecode is the frame the wall of elapsed time has reached, so a late send skips
frames instead of falling behind. One client connection carries every frame: a process per frame
(ola_timecode) put its start-up time, which swings by hundreds of milliseconds on a busy machine,
into each frame's delay. Exits 1 when olad refuses a frame or cannot be reached."""
import sys
import time

from ola.ClientWrapper import ClientWrapper
from ola.OlaClient import OlaClient

count = int(sys.argv[1])
start_frame = int(sys.argv[2])

wrapper = ClientWrapper()
client = wrapper.Client()
state = {"last": -1, "sent": 0, "acked": 0, "failed": False}
t0 = time.monotonic()


def acked(status):
    state["acked"] += 1
    if not status.Succeeded():
        state["failed"] = True
    if state["failed"] or state["acked"] == count:
        wrapper.Stop()


def tick():
    frame = start_frame + int((time.monotonic() - t0) / 0.04)
    if frame != state["last"]:
        state["last"] = frame
        s, f = divmod(frame, 25)
        m, s = divmod(s, 60)
        h, m = divmod(m, 60)
        if not client.SendTimeCode(OlaClient.TIMECODE_EBU, h, m, s, f, acked):
            state["failed"] = True
            wrapper.Stop()
            return
        state["sent"] += 1
    if state["sent"] < count:
        wrapper.AddEvent(5, tick)


wrapper.AddEvent(0, tick)
wrapper.Run()
sys.exit(1 if state["failed"] or state["acked"] < count else 0)
