#!/usr/bin/env bash
# Takes docs/offline-copy.png: the python3-doc library reference mirrored with
# -P -K -Ld from python's http.server, the server stopped, the copy opened from
# disk in headless Chromium (which is given a proxy that leads nowhere, so
# nothing can come from the network).
#   scripts/offline_picture.sh [path/to/quillomat]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$top/build/quillomat}")
tree=/usr/share/doc/python3/html
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$tree" >/dev/null 2>&1 &
server=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done
(cd "$work" && QUILLOMAT_UI=console "$program" -P -K -Ld -T"$work/data" \
    "http://127.0.0.1:$port/library/index.html" >/dev/null)
kill "$server"
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
    --proxy-server=127.0.0.1:9 --hide-scrollbars --window-size=1280,860 \
    --screenshot="$top/docs/offline-copy.png" "file://$work/data/127.0.0.1/library/index.html" \
    2>/dev/null
