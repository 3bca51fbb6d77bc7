#!/usr/bin/env bash
# The one recipe for the tests' throw-away certificates: a CA and certificates it issues, made at run
# time in a folder the caller owns (never in the repository), and signing with them through osslsigncode.
# The code-signing signers of the kit, the road and the bench, the HTTPS test server's CA and server
# certificate (tests/server/), the deploy suite's other roots, intermediates, fault servers and
# time-stamping certificate all come from here.
#
#   test-signer.sh ca DIR [SUBJECT [DAYS [PARENT]]]
#                                              DIR/ca.pem, DIR/ca.key (kept when present); SUBJECT defaults
#                                              to a code-signing root, DAYS to 30; a root, or with PARENT
#                                              (a folder made by `ca`) an intermediate issued by PARENT's CA
#   test-signer.sh signer [--out OUT] DIR NAME SUBJECT [DAYS [USAGE [NAMES]]]
#                                              OUT/NAME.pfx with password file OUT/NAME.pass, OUT/NAME.pem,
#                                              OUT/NAME.key (OUT: DIR unless given), issued by DIR's CA;
#                                              SUBJECT as openssl takes it, e.g. "/O=Microsoft Corporation/CN=x";
#                                              valid DAYS from now (default 30; -1: expired yesterday), for
#                                              the extended key USAGE (default codeSigning; e.g. serverAuth
#                                              or "critical,timeStamping"), for the subject alternative
#                                              NAMES (e.g. "DNS:a.test,DNS:b.test")
#   test-signer.sh sign DIR NAME IN OUT        OUT = IN signed (SHA-256) by NAME through tooling/sign.sh
set -euo pipefail

die() { echo "test-signer: $*" >&2; exit 1; }
command -v openssl > /dev/null || die "openssl is missing"

make_ca() {
  local dir=$1 subject=${2:-/O=Test Code Signing Root/CN=Test Root} days=${3:-30} parent=${4:-}
  local extensions=(basicConstraints=critical,CA:TRUE keyUsage=critical,keyCertSign,cRLSign)
  [ -z "$parent" ] || [ -f "$parent/ca.pem" ] || die "no CA in $parent"
  mkdir -p "$dir"
  [ -f "$dir/ca.pem" ] && return 0
  if [ -z "$parent" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" -subj "$subject" \
      -addext "${extensions[0]}" -addext "${extensions[1]}" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2> /dev/null || die "could not make the CA"
  else
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "$subject" -keyout "$dir/ca.key" -out "$dir/ca.csr" 2> /dev/null ||
      die "could not make a request for the CA"
    openssl x509 -req -in "$dir/ca.csr" -CA "$parent/ca.pem" -CAkey "$parent/ca.key" -CAcreateserial \
      -CAserial "$dir/ca.srl" -days "$days" -sha256 -extfile <(printf '%s\n' "${extensions[@]}") \
      -out "$dir/ca.pem" 2> /dev/null || die "could not issue the CA"
    rm -f "$dir/ca.csr" "$dir/ca.srl"
  fi
  chmod 600 "$dir/ca.key"
}

make_signer() {
  local out=''
  if [ "$1" = --out ]; then out=$2; shift 2; fi
  local dir=$1 name=$2 subject=$3 days=${4:-30} usage=${5:-codeSigning} names=${6:-}
  out=${out:-$dir}
  make_ca "$dir"
  mkdir -p "$out"
  printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
    "extendedKeyUsage=$usage" > "$out/$name.ext"
  [ -z "$names" ] || echo "subjectAltName=$names" >> "$out/$name.ext"
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "$subject" -utf8 \
    -keyout "$out/$name.key" -out "$out/$name.csr" 2> /dev/null || die "could not make a request for $name"
  # A serial file of the certificate's own: signers issued at once by one CA do not share one.
  openssl x509 -req -in "$out/$name.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -CAserial "$out/$name.srl" -days "$days" -sha256 -extfile "$out/$name.ext" -out "$out/$name.pem" 2> /dev/null ||
    die "could not issue $name"
  openssl rand -hex 12 > "$out/$name.pass"
  openssl pkcs12 -export -inkey "$out/$name.key" -in "$out/$name.pem" -certfile "$dir/ca.pem" \
    -passout "file:$out/$name.pass" -out "$out/$name.pfx" 2> /dev/null || die "could not pack $name"
  rm -f "$out/$name.csr" "$out/$name.ext" "$out/$name.srl"
}

sign_file() {
  local dir=$1 name=$2 in=$3 out=$4
  command -v osslsigncode > /dev/null || die "osslsigncode is missing"
  [ -f "$dir/$name.pfx" ] || die "no signer $name in $dir"
  bash "$(dirname "${BASH_SOURCE[0]}")/../../tooling/sign.sh" "$dir/$name.pfx" "$dir/$name.pass" "$in" "$out" ||
    die "could not sign $in"
}

case "${1:-}" in
  ca) [ $# -ge 2 ] && [ $# -le 5 ] || die "usage: ca DIR [SUBJECT [DAYS [PARENT]]]"; make_ca "${@:2}" ;;
  signer)
    words=$(($# - 1)); [ "${2:-}" = --out ] && words=$((words - 2))
    [ $words -ge 3 ] && [ $words -le 6 ] || die "usage: signer [--out OUT] DIR NAME SUBJECT [DAYS [USAGE [NAMES]]]"
    make_signer "${@:2}" ;;
  sign) [ $# -eq 5 ] || die "usage: sign DIR NAME IN OUT"; sign_file "$2" "$3" "$4" "$5" ;;
  *) die "usage: test-signer.sh ca|signer|sign ..." ;;
esac
