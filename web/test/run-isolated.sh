#!/bin/sh
# Runs the browser tests in a network namespace of their own with only loopback up
# (tests/support/netns/run-on-loopback.sh): the store server, the page server and Chromium cannot
# reach or announce on the machine's network. Skipped (77) when no namespace can be made or when
# there is no Chromium.
chromium=${TARVENEL_CHROMIUM:-/usr/bin/chromium}
if [ ! -x "$chromium" ]; then
    echo "skipped: no Chromium at $chromium (scripts/install-deps installs it)"
    exit 77
fi
exec sh "$(dirname "$0")/../../tests/support/netns/run-on-loopback.sh" "$@"
