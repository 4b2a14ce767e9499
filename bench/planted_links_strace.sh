#!/bin/sh
# A data directory with a directory link and a file link planted in it, both
# to a folder outside: a crawl with link conversion, then a -U run over the
# same tree, each under strace -f -y, which shows the file behind every
# descriptor. No system call may name the outside folder, and the folder must
# end as it began, byte for byte.
# Usage: sh bench/planted_links_strace.sh [path/to/quillomat]   (default: build/quillomat)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/nginx_site.sh"
program=$(realpath "${1:-$here/build/quillomat}")
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }

mkdir -p "$work/www/d/sub" "$work/data/127.0.0.1/d" "$work/elsewhere" "$work/run"
printf '<a href=sub/x.html>1</a><a href=x.html>2</a><a href=ok.txt>3</a>\n' \
    > "$work/www/d/index.html"
printf 'through the directory link\n' > "$work/www/d/sub/x.html"
printf 'through the file link\n' > "$work/www/d/x.html"
printf 'ok\n' > "$work/www/d/ok.txt"
printf 'outside\n' > "$work/elsewhere/file"
ln -s "$work/elsewhere" "$work/data/127.0.0.1/d/sub"
ln -s "$work/elsewhere/file" "$work/data/127.0.0.1/d/x.html"
before=$(cd "$work/elsewhere" && find . | sort && find . -type f -exec sha256sum {} + | sort)

port=$(free_port)
start_nginx "    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }"
i=0
until curl -s -o /dev/null "http://127.0.0.1:$port/d/ok.txt"; do
    i=$((i + 1))
    [ "$i" -lt 50 ] || { echo "nginx did not start" >&2; exit 1; }
    sleep 0.1
done

status=0
for options in "-K" "-K -U"; do
    # shellcheck disable=SC2086
    (cd "$work/run" && strace -f -y -qq -o "$work/trace" "$program" $options -I \
        "-T$work/data" "http://127.0.0.1:$port/d/index.html" > "$work/out" 2>&1) || true
    refused=$(grep -c "Not following the symbolic link" "$work/out" || true)
    named=$(grep -c -F "$work/elsewhere" "$work/trace" || true)
    echo "$options: $refused items refused, $named system calls named the outside folder"
    if [ "$named" -ne 0 ]; then
        grep -F "$work/elsewhere" "$work/trace" | head -5
        status=1
    fi
    [ "$refused" -gt 0 ] || status=1
done
after=$(cd "$work/elsewhere" && find . | sort && find . -type f -exec sha256sum {} + | sort)
if [ "$before" != "$after" ]; then
    echo "the outside folder changed"
    status=1
fi
[ "$status" -eq 0 ] && echo "nothing outside the data directory was touched"
exit "$status"
