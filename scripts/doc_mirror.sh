#!/usr/bin/env bash
# Mirrors the python3-doc library reference for offline use: python's
# http.server serves /usr/share/doc/python3/html on a free port of 127.0.0.1,
# QUILLOMAT takes library/ with -P -K -Ld into DATA, and the server is stopped.
# With --check the copy goes to a temporary directory, and scripts/deadrefs.py
# counts its dead local references and those back to the server (both must
# be 0).
#   scripts/doc_mirror.sh QUILLOMAT DATA
#   scripts/doc_mirror.sh --check QUILLOMAT
# Ends with 77 (skipped) when python3-doc is not installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
usage="usage: doc_mirror.sh QUILLOMAT DATA | --check QUILLOMAT"
program=$(realpath "${1:?$usage}")
tree=/usr/share/doc/python3/html
if [ ! -f "$tree/library/index.html" ]; then
    echo "python3-doc is not installed: skipped"
    exit 77
fi
work=$(mktemp -d)
if [ "$check" = 1 ]; then
    data=$work/data
else
    data=$(realpath -m "${2:?$usage}")
fi
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$tree" >/dev/null 2>&1 &
server=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.1; done
(cd "$work" && QUILLOMAT_UI=console "$program" -P -K -Ld -T"$data" \
    "http://127.0.0.1:$port/library/index.html" >/dev/null)
kill "$server"
server=
if [ "$check" = 1 ]; then
    python3 "$top/scripts/deadrefs.py" "$data"
fi
