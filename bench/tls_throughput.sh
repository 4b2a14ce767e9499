#!/bin/sh
# Download speed of one 1 GiB file over https on loopback: curl next to the
# transports of net/ alone (bench/tls_get_bench: dial, TLS, one GET, the reply
# discarded) and next to the program itself in console batch mode, storing the
# file on a tmpfs (/dev/shm) over https and, for the cost of the cipher, over
# plain http from the same nginx, all with a certificate of a CA made for the
# run. Prints MB/s and the CPU time (user + system) per byte of each, the best
# of three runs, and the ratios of the MB/s.
# Usage: bench/tls_throughput.sh [path/to/tls_get_bench [path/to/quillomat]]
#        (defaults: build/bench/tls_get_bench, build/quillomat)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/nginx_site.sh"
driver=$(realpath "${1:-$here/build/bench/tls_get_bench}")
program=$(realpath "${2:-$here/build/quillomat}")
size=1073741824

mkdir -p "$work/www" "$work/run"
truncate -s "$size" "$work/www/big.bin"
sh "$here/tests/support/make_test_certs.sh" "$work/certs" >/dev/null
chmod -R a+rX "$work/certs"
port=$(free_port)
plain_port=$(free_port)

start_nginx "    server {
        listen 127.0.0.1:$port ssl;
        server_name localhost;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $work/certs/good.pem;
        ssl_certificate_key $work/certs/good.key;
        root $work/www;
    }
    server {
        listen 127.0.0.1:$plain_port;
        server_name localhost;
        root $work/www;
    }"
ca=$work/certs/ca.pem
url="https://localhost:$port/big.bin"
i=0
until curl -s -o /dev/null --cacert "$ca" -r 0-0 "$url"; do
    i=$((i + 1))
    [ "$i" -lt 50 ] || { echo "nginx did not start" >&2; exit 1; }
    sleep 0.1
done

# "elapsed cpu" seconds of the best (fastest) of three runs. $prepare, when
# set, runs untimed before each of them.
prepare=
best() {
    best_line=
    for _ in 1 2 3; do
        [ -z "$prepare" ] || eval "$prepare"
        if ! /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >"$work/out" 2>"$work/err"; then
            cat "$work/err" >&2
            echo "failed: $*" >&2
            exit 1
        fi
        line=$(awk '{ printf "%s %.2f", $1, $2 + $3 }' "$work/time")
        if [ -z "$best_line" ] || [ "$(echo "${line% *} < ${best_line% *}" | bc -l)" -eq 1 ]; then
            best_line=$line
        fi
    done
    echo "$best_line"
}

report() {
    elapsed=${2% *}
    cpu=${2#* }
    printf '%-14s %8.1f MB/s  (%.2f s)  CPU %.2f ns/byte\n' "$1" \
        "$(echo "$size / 1000000 / $elapsed" | bc -l)" "$elapsed" \
        "$(echo "$cpu * 1000000000 / $size" | bc -l)"
}

curl_run=$(best curl -sf -o /dev/null --cacert "$ca" "$url")
report curl "$curl_run"
driver_run=$(best "$driver" localhost "$port" /big.bin "$ca")
report net-tls "$driver_run"

# Batch runs of the program storing the file of URL $1 under $shm, which holds
# no earlier copy before each: replacing one would add the cost of freeing it.
program_best() {
    prepare='rm -rf "$shm/localhost"'
    best env -u DISPLAY -u WAYLAND_DISPLAY QUILLOMAT_UI=console \
        "$program" -L- -I- -U- "-C$ca" "-T$shm" "$1"
    prepare=
    stored=$(stat -c %s "$shm/localhost/big.bin" 2>/dev/null || echo 0)
    [ "$stored" -eq "$size" ] || { echo "quillomat stored $stored of $size bytes" >&2; exit 1; }
}

shm=$(mktemp -d /dev/shm/quill-tls-throughput.XXXXXX)
cd "$work"
program_run=$(program_best "$url")
report quillomat "$program_run"
plain_run=$(program_best "http://localhost:$plain_port/big.bin")
report quillomat-http "$plain_run"
printf 'net-tls / curl: %.2f of the MB/s (goal: at least 0.5)\n' \
    "$(echo "${curl_run% *} / ${driver_run% *}" | bc -l)"
printf 'quillomat / curl: %.2f of the MB/s (goal: at least 0.5)\n' \
    "$(echo "${curl_run% *} / ${program_run% *}" | bc -l)"
printf 'quillomat CPU over https - over http: %.2f ns/byte (net-tls: %.2f ns/byte)\n' \
    "$(echo "(${program_run#* } - ${plain_run#* }) * 1000000000 / $size" | bc -l)" \
    "$(echo "${driver_run#* } * 1000000000 / $size" | bc -l)"
