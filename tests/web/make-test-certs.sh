#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a test CA and the server certificates that web_server.py serves, in DIR:
#   ca.pem        the CA (the tests hand it to the program through CURL_CA_BUNDLE)
#   valid.pem     www.velmora.test, valid from yesterday for 90 days
#   other.pem     other.velmora.test only, served where www.velmora.test is asked for
#   expiring.pem  www.velmora.test, expires 5 days and 12 hours from now
#   expired.pem   www.velmora.test, expired yesterday
# Each server file holds the certificate and its key.
set -euo pipefail
dir=$1
mkdir -p "$dir/new"
: >"$dir/index.txt"
echo 01 >"$dir/serial"
cat >"$dir/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $dir
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
default_md = sha256
policy = any_name
copy_extensions = copy
unique_subject = no
[ any_name ]
commonName = supplied
[ leaf ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
CNF

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Velmora Test CA" 2>/dev/null

stamp() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

leaf() {
    local name=$1 host=$2 start=$3 end=$4
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/$name.key" -out "$dir/$name.csr" -subj "/CN=$host" \
        -addext "subjectAltName=DNS:$host" 2>/dev/null
    openssl ca -batch -config "$dir/ca.cnf" -extensions leaf -in "$dir/$name.csr" -out "$dir/$name.crt" \
        -startdate "$(stamp "$start")" -enddate "$(stamp "$end")" -notext 2>/dev/null
    cat "$dir/$name.crt" "$dir/$name.key" >"$dir/$name.pem"
}

leaf valid www.velmora.test "-1 day" "+90 days"
leaf other other.velmora.test "-1 day" "+90 days"
leaf expiring www.velmora.test "-1 day" "+5 days 12 hours"
leaf expired www.velmora.test "-30 days" "-1 day"
