#!/usr/bin/env bash
# Takes docs/offline-copy.png: the python3-doc library reference mirrored by
# scripts/doc_mirror.sh, opened from disk in headless Chromium, which is given
# a proxy that leads nowhere, so that nothing can come from the network.
#   scripts/offline_picture.sh [path/to/quillomat]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$top/scripts/doc_mirror.sh" "${1:-$top/build/quillomat}" "$work/data"
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
    --proxy-server=127.0.0.1:9 --hide-scrollbars --window-size=1280,860 \
    --screenshot="$top/docs/offline-copy.png" "file://$work/data/127.0.0.1/library/index.html" \
    2>/dev/null
