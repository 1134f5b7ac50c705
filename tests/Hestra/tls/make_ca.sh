#!/bin/bash
# Makes a test certificate authority and server certificates in the folder
# given as $1: ca.pem/ca.key (RSA 2048), and leaves for "localhost" and
# 127.0.0.1: rsa (RSA 2048), rsapss (RSA 2048 signed by the CA with PSS),
# ec256, ec384, ec521 and rsa1024 (too short a key).
set -euo pipefail
cd "$1"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Mirevane Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
cat > leaf.ext <<'X'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment,keyAgreement
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:*.wild.test,IP:127.0.0.1,IP:::1
X
leaf() { # name keyspec [extra x509 options]
  local name=$1 spec=$2
  shift 2
  case $spec in
    rsa:*) q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${spec#rsa:} -out $name.key ;;
    ec:*) q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:${spec#ec:} -out $name.key ;;
  esac
  q openssl req -new -key $name.key -subj "/CN=localhost" -out $name.csr
  q openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -sha256 \
    -extfile leaf.ext -out $name.pem "$@"
}
leaf rsa rsa:2048
leaf rsapss rsa:2048 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1
leaf ec256 ec:P-256
leaf ec384 ec:P-384
leaf ec521 ec:P-521
leaf rsa1024 rsa:1024
q openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh2048.pem
q openssl genpkey -genparam -algorithm DH -pkeyopt dh_rfc5114:1 -out dh1024.pem
