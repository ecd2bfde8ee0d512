#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up: a server it starts,
# even one that listens on every interface, cannot reach or be reached from the machine's network,
# nor announce on it. As root a plain namespace, else one inside a user namespace; skipped (77)
# when neither can be made, never run on the machine's own network.
inside='ip link set lo up && exec "$@"'
if unshare --net -- true 2>/dev/null; then
    exec unshare --net -- sh -c "$inside" sh "$@"
fi
if unshare --user --map-root-user --net -- true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- sh -c "$inside" sh "$@"
fi
echo "skipped: no network namespace can be made here: $(unshare --user --map-root-user --net -- true 2>&1)"
exit 77
