#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a test CA and two server certificates signed by it, in the folder given: ca.pem (and ca.key), mail.pem and
# mail.key for mail.velmora.test and 127.0.0.1, other.pem and other.key for other.velmora.test only. Valid for two
# days; nothing outside the folder is touched.
set -euo pipefail
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -subj "/CN=Velmora test CA" -days 2 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$dir/ca.pem" 2>/dev/null
make_cert() { # NAME SUBJECT_ALT_NAMES
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/$1.key" -subj "/CN=$1" -out "$dir/$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2" >"$dir/$1.ext"
    openssl x509 -req -in "$dir/$1.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 -sha256 \
        -extfile "$dir/$1.ext" -out "$dir/$1.pem" 2>/dev/null
}
make_cert mail "DNS:mail.velmora.test,IP:127.0.0.1"
make_cert other "DNS:other.velmora.test"
