#!/usr/bin/env bash
# Throw-away Authenticode signers for tests: a CA and code-signing certificates made at run time in a
# folder the caller owns (never in the repository), and signing with them through osslsigncode.
#
#   test-signer.sh ca DIR                      DIR/ca.pem, DIR/ca.key (kept when present)
#   test-signer.sh signer DIR NAME SUBJECT [DAYS [USAGE]]
#                                              DIR/NAME.pfx with password file DIR/NAME.pass, DIR/NAME.pem;
#                                              SUBJECT as openssl takes it, e.g. "/O=Microsoft Corporation/CN=x";
#                                              valid DAYS from now (default 30; -1: expired yesterday), for
#                                              the extended key USAGE (default codeSigning, e.g. serverAuth)
#   test-signer.sh sign DIR NAME IN OUT        OUT = IN signed (SHA-256) by NAME through tooling/sign.sh
set -euo pipefail

die() { echo "test-signer: $*" >&2; exit 1; }
command -v openssl > /dev/null || die "openssl is missing"

make_ca() {
  local dir=$1
  mkdir -p "$dir"
  [ -f "$dir/ca.pem" ] && return 0
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/O=Test Code Signing Root/CN=Test Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2> /dev/null || die "could not make the CA"
}

make_signer() {
  local dir=$1 name=$2 subject=$3 days=${4:-30} usage=${5:-codeSigning}
  make_ca "$dir"
  printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
    "extendedKeyUsage=$usage" > "$dir/$name.ext"
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "$subject" -utf8 \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2> /dev/null || die "could not make a request for $name"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days "$days" \
    -sha256 -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2> /dev/null || die "could not issue $name"
  openssl rand -hex 12 > "$dir/$name.pass"
  openssl pkcs12 -export -inkey "$dir/$name.key" -in "$dir/$name.pem" -certfile "$dir/ca.pem" \
    -passout "file:$dir/$name.pass" -out "$dir/$name.pfx" 2> /dev/null || die "could not pack $name"
  rm -f "$dir/$name.csr" "$dir/$name.ext"
}

sign_file() {
  local dir=$1 name=$2 in=$3 out=$4
  command -v osslsigncode > /dev/null || die "osslsigncode is missing"
  [ -f "$dir/$name.pfx" ] || die "no signer $name in $dir"
  bash "$(dirname "${BASH_SOURCE[0]}")/../../tooling/sign.sh" "$dir/$name.pfx" "$dir/$name.pass" "$in" "$out" ||
    die "could not sign $in"
}

case "${1:-}" in
  ca) [ $# -eq 2 ] || die "usage: ca DIR"; make_ca "$2" ;;
  signer) [ $# -ge 4 ] && [ $# -le 6 ] || die "usage: signer DIR NAME SUBJECT [DAYS [USAGE]]"; make_signer "${@:2}" ;;
  sign) [ $# -eq 5 ] || die "usage: sign DIR NAME IN OUT"; sign_file "$2" "$3" "$4" "$5" ;;
  *) die "usage: test-signer.sh ca|signer|sign ..." ;;
esac
