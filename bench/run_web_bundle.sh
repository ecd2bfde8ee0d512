#!/usr/bin/env bash
# The web interface's bundle: the script and the stylesheet gzipped (fonts and the pricing module
# apart), as a ratio to the limit of 200 KB.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/bench_lib.sh
build_benches tarvenel_web
dist="$build_dir/web/dist/assets"
limit=$((200 * 1024))
total=0
for f in "$dist"/index-*.js "$dist"/index-*.css; do
    size=$(gzip -9 -c "$f" | wc -c)
    printf '%-40s %8d bytes gzip (%d raw)\n' "$(basename "$f")" "$size" "$(wc -c <"$f")"
    total=$((total + size))
done
awk -v t="$total" -v l="$limit" 'BEGIN {
    printf "script + stylesheet: %d bytes gzip = %.2f of the %d-byte limit (goal <= 1.00)\n", t, t / l, l
}'
