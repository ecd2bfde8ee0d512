#!/bin/sh
# Makes the data folder that every browser file's store server starts from: the store program
# run once on a fresh folder (it makes and migrates its cluster), stopped cleanly, and the folder
# kept at TEMPLATE. The files copy it (test/web/support/store.ts) instead of each making a
# cluster of its own. Run inside the loopback-only namespace (run-isolated.sh), as the store
# listens on every interface.
#
#   store-template.sh <store-program> <template-folder>
set -eu
program=$1
template=$2
work=$(mktemp -d "$template.new.XXXXXX")
log=$work.log
trap 'rm -rf "$work" "$log"' EXIT
"$program" --data-dir "$work" --port 0 --no-announce >"$log" 2>&1 </dev/null &
pid=$!
# Until the store says it serves, or ends without.
until grep -qE 'shop running on port [0-9]+$' "$log"; do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "the store server ended before it served:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" != 0 ]; then
    echo "the store server ended with $status:" >&2
    cat "$log" >&2
    exit 1
fi
rm -rf "$template"
mv "$work" "$template"
echo "the browser files' stores start from $template"
