#!/bin/bash
# Makes a test certificate authority and server certificates in the folder
# given as $1: ca.pem/ca.key (RSA 2048), and leaves for "localhost" and
# 127.0.0.1: rsa (RSA 2048), rsapss (RSA 2048 signed by the CA with PSS),
# ec256, ec384, ec521 and rsa1024 (too short a key); then the chains below.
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

# Chains the verifier must judge beyond the leaf's own fields: CAs with name
# constraints, CA keys under the floor, CA certificates served as the
# server's own, and wildcards under public suffixes. Each server file is the
# leaf and then its intermediates; every leaf reuses the key of "rsa".
cakey() { # name keyspec
  case $2 in
    rsa:*) q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:${2#rsa:} -out $1.key ;;
    ec:*) q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:${2#ec:} -out $1.key ;;
    dsa:*) q openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:${2#dsa:} \
             -pkeyopt dsa_paramgen_q_bits:256 -out $1.param
           q openssl genpkey -paramfile $1.param -out $1.key ;;
  esac
}
issue() { # name CN issuer key extensions...: writes name.crt
  local name=$1 cn=$2 issuer=$3 k=$4
  shift 4
  printf '%s\n' "$@" > $name.ext
  q openssl req -new -key $k -subj "/CN=$cn" -out $name.csr
  q openssl x509 -req -in $name.csr -CA $issuer.crt -CAkey $issuer.key -CAcreateserial -days 825 -sha256 \
    -extfile $name.ext -out $name.crt
}
server() { # name leaf.crt intermediates...
  local name=$1
  shift
  cat "$@" > $name.pem
  cp rsa.key $name.key
}
cp ca.pem ca.crt
caext=("basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign")
leafext=("basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment"
  "extendedKeyUsage=serverAuth")
subca() { # name keyspec issuer [more extensions]
  local name=$1 spec=$2 issuer=$3
  shift 3
  cakey $name $spec
  issue $name "$name CA" $issuer $name.key "${caext[@]}" "$@"
}
subca nc rsa:2048 ca "nameConstraints=critical,excluded;DNS:bar.example.com"
subca ncinner rsa:2048 nc
issue ncwild.leaf "*.example.com" nc rsa.key "${leafext[@]}" "subjectAltName=DNS:*.example.com"
server ncwild ncwild.leaf.crt nc.crt
issue ncdeep.leaf "*.example.com" ncinner rsa.key "${leafext[@]}" "subjectAltName=DNS:*.example.com"
server ncdeep ncdeep.leaf.crt ncinner.crt nc.crt
for weak in rsa1024:rsa:1024 p192:ec:prime192v1 dsa:dsa:2048; do
  n=ca${weak%%:*}
  subca $n ${weak#*:} ca
  issue $n.leaf localhost $n rsa.key "${leafext[@]}" "subjectAltName=DNS:localhost"
  server inter${weak%%:*} $n.leaf.crt $n.crt
done
issue caleaf.leaf localhost ca rsa.key "basicConstraints=critical,CA:TRUE" \
  "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign" "extendedKeyUsage=serverAuth" \
  "subjectAltName=DNS:localhost"
server caleaf caleaf.leaf.crt
issue certsign.leaf localhost ca rsa.key "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign" "extendedKeyUsage=serverAuth" \
  "subjectAltName=DNS:localhost"
server certsign certsign.leaf.crt
# A self-signed CA certificate of the server's own (a mail relay's, say):
# trusted when the bundle holds it, refused when it does not.
q openssl req -x509 -new -key rsa.key -subj "/CN=localhost" -days 825 -sha256 -out selfca.leaf.crt \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,digitalSignature,keyEncipherment,keyCertSign \
  -addext subjectAltName=DNS:localhost
server selfca selfca.leaf.crt
cat ca.pem selfca.pem > selfca-trust.pem
issue suffix.leaf "*.co.uk" ca rsa.key "${leafext[@]}" "subjectAltName=DNS:*.co.uk,DNS:*.github.io"
server suffix suffix.leaf.crt
