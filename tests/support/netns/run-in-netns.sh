#!/bin/sh
# Runs a test program in a network namespace of its own: as root a plain one, else one inside a
# user namespace. When neither can be made the test is skipped (exit 77); it never falls back to
# the machine's own network.
if unshare --net -- true 2>/dev/null; then
    exec unshare --net -- "$@"
fi
if unshare --user --map-root-user --net -- true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- "$@"
fi
echo "skipped: no network namespace can be made here: $(unshare --user --map-root-user --net -- true 2>&1)"
exit 77
