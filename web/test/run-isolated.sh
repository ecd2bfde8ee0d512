#!/bin/sh
# Runs the browser tests in a network namespace of their own with only loopback up: the store
# server, the page server and Chromium cannot reach or announce on the machine's network. As
# root a plain namespace, else one inside a user namespace; skipped (77) when neither can be made
# or when there is no Chromium.
chromium=${TARVENEL_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
    echo "skipped: no Chromium at $chromium (scripts/install-deps installs it)"
    exit 77
fi
inside='ip link set lo up && exec "$@"'
if unshare --net -- true 2>/dev/null; then
    exec unshare --net -- sh -c "$inside" sh "$@"
fi
if unshare --user --map-root-user --net -- true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- sh -c "$inside" sh "$@"
fi
echo "skipped: no network namespace can be made here: $(unshare --user --map-root-user --net -- true 2>&1)"
exit 77
