#!/usr/bin/env bash
# Mirrors the sample site of examples/site from a local server, without a display, and shows
# what was stored and where. Needs no network: the server runs on a free loopback port.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
quill_ensure_packages
build=${QUILL_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quillomat >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/quillomat-demo.XXXXXX")
mirror="$work/mirror"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$top/examples/site" "$port" >"$work/server.log" 2>&1 &
server=$!
stop_server() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}
trap stop_server EXIT
python3 - "$port" <<'PY'
import socket, sys, time
deadline = time.time() + 10
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.time() > deadline:
            sys.exit("the sample server did not start")
        time.sleep(0.05)
PY

start="http://127.0.0.1:$port/docs/index.html"
echo "Mirroring $start (links below its directory, images, applets):"
# A directory of its own as the current one, so that no profile of the user is read.
(cd "$work" && QUILLOMAT_UI=console "$build/quillomat" -Ld -A -T"$mirror" "$start")
stop_server
trap - EXIT
rm -f "$work/server.log"

echo
echo "Stored under $mirror:"
(cd "$mirror" && find . -mindepth 1 | sort | sed -e 's|^\./||' -e 's|[^/]*/|    |g')
page="$mirror/127.0.0.1/docs/index.html"
echo
echo "Extended attributes of $page:"
# Each value is stored as type 0xFFFD, a 16-bit length and the text, little-endian.
python3 - "$page" <<'PY'
import os, struct, sys
names = [n for n in os.listxattr(sys.argv[1]) if n.startswith("user.")]
for name in sorted(names):
    value = os.getxattr(sys.argv[1], name)
    kind, length = struct.unpack_from("<HH", value) if len(value) >= 4 else (0, 0)
    print(f"    {name} = {value[4:4 + length].decode('latin-1')!r} (type 0x{kind:04X})")
if not names:
    print("    (none)")
PY
echo
echo "The page above the start directory was not fetched:"
if [ -e "$mirror/127.0.0.1/index.html" ]; then echo "    it was (unexpected)"; else echo "    127.0.0.1/index.html is absent"; fi
echo
echo "The mirror stays in $work; remove it with: rm -r '$work'"
