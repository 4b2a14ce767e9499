#!/bin/sh
# Download speed of one 1 GiB file over https on loopback: curl next to the
# transports of net/ alone (bench/tls_get_bench: dial, TLS, one GET, the reply
# discarded), both against the same nginx with a certificate of a CA made for
# the run. Prints MB/s and the CPU time (user + system) per byte of each, the
# best of three runs, and the ratio of the MB/s.
# Usage: bench/tls_throughput.sh [path/to/tls_get_bench]   (default: build/bench/tls_get_bench)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
driver=$(realpath "${1:-$here/build/bench/tls_get_bench}")
size=1073741824

work=$(mktemp -d)
cleanup() {
    if [ -f "$work/nginx.pid" ]; then
        kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

chmod 755 "$work"
mkdir -p "$work/www" "$work/run"
truncate -s "$size" "$work/www/big.bin"
sh "$here/tests/support/make_test_certs.sh" "$work/certs" >/dev/null
chmod -R a+rX "$work/certs"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/run;
    proxy_temp_path $work/run;
    fastcgi_temp_path $work/run;
    uwsgi_temp_path $work/run;
    scgi_temp_path $work/run;
    server {
        listen 127.0.0.1:$port ssl;
        server_name localhost;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate $work/certs/good.pem;
        ssl_certificate_key $work/certs/good.key;
        root $work/www;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
ca=$work/certs/ca.pem
url="https://localhost:$port/big.bin"
i=0
until curl -s -o /dev/null --cacert "$ca" -r 0-0 "$url"; do
    i=$((i + 1))
    [ "$i" -lt 50 ] || { echo "nginx did not start" >&2; exit 1; }
    sleep 0.1
done

# "elapsed cpu" seconds of the best (fastest) of three runs.
best() {
    best_line=
    for _ in 1 2 3; do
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
printf 'net-tls / curl: %.2f of the MB/s (goal: at least 0.5)\n' \
    "$(echo "${curl_run% *} / ${driver_run% *}" | bc -l)"
