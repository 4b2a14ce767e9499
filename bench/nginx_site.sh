# Sourced by the throughput benchmarks: a work folder removed at the end
# (with $shm, when a run sets it), a free port, and an nginx that serves
# $work/www with the server blocks given, its files all under $work.
work=$(mktemp -d)
shm=
cleanup() {
    if [ -f "$work/nginx.pid" ]; then
        kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    fi
    rm -rf "$work"
    [ -z "$shm" ] || rm -rf "$shm"
}
trap cleanup EXIT INT TERM
# nginx's workers read the files as an unprivileged user.
chmod 755 "$work"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_nginx SERVER_BLOCKS: writes $work/nginx.conf around them and starts nginx.
start_nginx() {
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
$1
}
CONF
    nginx -p "$work" -c "$work/nginx.conf"
}
