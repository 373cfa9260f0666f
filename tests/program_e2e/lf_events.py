#!/usr/bin/env python3
"""Reads the program's event stream (/__lf/events on its loopback door) as the page does and
writes each event as one JSON line {"event": ..., "payload": ...} to a file, after a first line
{"open": true} once the socket is open. Ends when the program closes the socket, or after
`lifetime` seconds so that a test that forgets it never leaves it behind.

Usage: lf_events.py <ws url with token> <origin> <output file> <lifetime seconds>
"""
import asyncio
import json
import sys

import websockets


async def main(url, origin, out_path, lifetime):
    with open(out_path, "w", encoding="utf-8") as out:
        async with websockets.connect(url, origin=origin, open_timeout=20, max_size=None) as ws:
            out.write(json.dumps({"open": True}) + "\n")
            out.flush()
            async for message in ws:
                for event, payload in json.loads(message):
                    out.write(json.dumps({"event": event, "payload": payload}) + "\n")
                out.flush()


if __name__ == "__main__":
    url, origin, out_path, lifetime = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    try:
        asyncio.run(asyncio.wait_for(main(url, origin, out_path, lifetime), lifetime))
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass
