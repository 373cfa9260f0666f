#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up: what it sees of the
# network is its own. The test run's namespace is shared by every test, and the LAN tests beside a
# check add and remove interfaces there; chromium fails its requests in flight with
# ERR_NETWORK_CHANGED at each such change, and the program re-reads its networks. Needs root, as the
# test command has.
exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' own-netns "$@"
