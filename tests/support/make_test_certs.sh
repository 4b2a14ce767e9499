#!/bin/sh
# Makes the TLS material of the tests in DIR: a private CA, and server
# certificates signed by it, each with its key (EC P-256, quick to make):
#   good       localhost, 127.0.0.1 and ::1, valid now
#   expired    expired.test, valid in 2001 only
#   stale      localhost, 127.0.0.1 and ::1, valid in 2001 only
#   future     future.test, valid from 2090
#   selfsigned selfsigned.test, signed by itself
#   stranger   stranger.test, signed by a CA that nobody trusts
# Usage: make_test_certs.sh DIR
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

ca() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -out "$1.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    mkdir -p "$1.db"
    : > "$1.db/index.txt"
    # `openssl ca` takes explicit start and end dates, which `x509 -req` of
    # OpenSSL 3.0 cannot back-date.
    cat > "$1.cnf" <<CNF
[ca]
default_ca = this
[this]
database = $1.db/index.txt
new_certs_dir = $1.db
certificate = $1.pem
private_key = $1.key
serial = $1.db/serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
x509_extensions = server
[anything]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
CNF
    openssl rand -hex 8 > "$1.db/serial"
}

# signed CA NAME SANS START END
signed() {
    key "$2"
    openssl req -new -key "$2.key" -subj "/CN=$3" -addext "subjectAltName=$4" -out "$2.csr"
    openssl ca -batch -notext -config "$1.cnf" -in "$2.csr" -out "$2.pem" \
        -startdate "$5" -enddate "$6" 2>/dev/null
}

ca ca "Test CA"
ca strangers "Stranger CA"
signed ca good localhost "DNS:localhost,IP:127.0.0.1,IP:::1" 20200101000000Z 20491231000000Z
signed ca expired expired.test "DNS:expired.test" 20000101000000Z 20010101000000Z
signed ca stale localhost "DNS:localhost,IP:127.0.0.1,IP:::1" 20000101000000Z 20010101000000Z
signed ca future future.test "DNS:future.test" 20900101000000Z 20910101000000Z
signed strangers stranger stranger.test "DNS:stranger.test" 20200101000000Z 20491231000000Z
key selfsigned
openssl req -x509 -new -key selfsigned.key -subj "/CN=selfsigned.test" -days 3650 \
    -addext "subjectAltName=DNS:selfsigned.test" -out selfsigned.pem
