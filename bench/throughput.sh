#!/bin/sh
# Download speed of one large item over loopback: the program in console batch
# mode next to curl and wget, all fetching the same 1 GiB file from nginx.
# curl and wget run twice: into /dev/null, and storing the file beside the
# program's data directory, since storing 1 GiB has a cost of its own. The
# program stores the file twice too: in a data directory on the work
# directory's file system, and in one on a tmpfs (/dev/shm), which costs
# little more than /dev/null and so is the run to set beside curl's.
# Usage: bench/throughput.sh [path/to/quillomat]   (default: build/quillomat)
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/nginx_site.sh"
program=$(realpath "${1:-$here/build/quillomat}")
size=1073741824

mkdir -p "$work/www" "$work/data" "$work/run"
truncate -s "$size" "$work/www/big.bin"
port=$(free_port)

start_nginx "    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }"
i=0
until curl -s -o /dev/null "http://127.0.0.1:$port/big.bin" -r 0-0; do
    i=$((i + 1))
    [ "$i" -lt 50 ] || { echo "nginx did not start" >&2; exit 1; }
    sleep 0.1
done

url="http://127.0.0.1:$port/big.bin"

# Seconds taken by one run of the command, with nanosecond resolution.
once() {
    start=$(date +%s.%N)
    if ! "$@" >/dev/null 2>&1; then
        echo "failed: $*" >&2
        exit 1
    fi
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The best of three runs: loopback timings scatter with the machine's load.
# $prepare, when set, runs untimed before each of them.
prepare=
timed() {
    best=
    for _ in 1 2 3; do
        [ -z "$prepare" ] || eval "$prepare"
        t=$(once "$@")
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then
            best=$t
        fi
    done
    echo "$best"
}

report() {
    printf '%-14s %8.1f MB/s  (%.2f s)\n' "$1" "$(echo "$size / 1000000 / $2" | bc -l)" "$2"
}

curl_seconds=$(timed curl -sf -o /dev/null "$url")
report curl "$curl_seconds"
report wget "$(timed wget -q -O /dev/null "$url")"
prepare='rm -f "$work/curl.bin"; sync'
curl_file_seconds=$(timed curl -sf -o "$work/curl.bin" "$url")
report curl-file "$curl_file_seconds"
rm -f "$work/curl.bin"
prepare='rm -f "$work/wget.bin"; sync'
report wget-file "$(timed wget -q -O "$work/wget.bin" "$url")"
rm -f "$work/wget.bin"
cd "$work"

# One batch run of the program into the data directory $1, which holds no
# earlier copy: replacing one would add the cost of freeing it.
program_run() {
    env -u DISPLAY -u WAYLAND_DISPLAY QUILLOMAT_UI=console \
        "$program" -L- -I- -U- "-T$1" "$url" || return 1
    stored=$(stat -c %s "$1/127.0.0.1/big.bin" 2>/dev/null || echo 0)
    [ "$stored" -eq "$size" ] || { echo "quillomat stored $stored of $size bytes" >&2; return 1; }
}

prepare='rm -rf "$work/data/127.0.0.1"; sync'
program_seconds=$(timed program_run "$work/data")
report quillomat "$program_seconds"
rm -rf "$work/data/127.0.0.1"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    shm=$(mktemp -d /dev/shm/quill-throughput.XXXXXX)
    prepare='rm -rf "$shm/127.0.0.1"'
    shm_seconds=$(timed program_run "$shm")
    report quillomat-shm "$shm_seconds"
    printf 'quillomat-shm / curl: %.2f of the MB/s (goal: at least 0.5)\n' \
        "$(echo "$curl_seconds / $shm_seconds" | bc -l)"
fi
printf 'quillomat / curl-file: %.2f of the MB/s (goal: at least 1.5)\n' \
    "$(echo "$curl_file_seconds / $program_seconds" | bc -l)"
printf 'quillomat / curl: %.2f of the MB/s (goal: at least 0.6)\n' \
    "$(echo "$curl_seconds / $program_seconds" | bc -l)"
