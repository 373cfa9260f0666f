#!/usr/bin/python3
"""A liblo peer for the OSC server tests.

  osc_peer.py state PORT      sends /lf/state and prints the addresses of the reply, one a line
  osc_peer.py feedback PORT N subscribes, then prints the addresses of the first N messages

Every wait is bounded (10 s in all); exit status 1 when the messages did not come.
"""
import sys
import time

import liblo


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    want = 12 if mode == "state" else int(sys.argv[3])
    got = []
    server = liblo.Server(0, liblo.UDP)
    server.add_method(None, None, lambda path, args: got.append(path))
    target = liblo.Address("127.0.0.1", port, liblo.UDP)
    server.send(target, "/lf/state" if mode == "state" else "/lf/subscribe")
    deadline = time.monotonic() + 10
    while len(got) < want and time.monotonic() < deadline:
        server.recv(100)
    for path in got[:want]:
        print(path)
    return 0 if len(got) >= want else 1


sys.exit(main())
