#!/usr/bin/env bash
# The one way to sign a program or an MSI: Authenticode with SHA-256 through osslsigncode, the password
# read from its file by osslsigncode itself (never on a command line), time-stamped (RFC 3161) when a
# server is given. OUT is written through OUT.signing and renamed, so a failed signing leaves no OUT.
#
#   tooling/sign.sh PFX PASSWORD_FILE IN OUT [TIMESTAMP_URL]
#
# On failure: osslsigncode's report on standard error, exit 1.
set -uo pipefail
[ $# -eq 4 ] || [ $# -eq 5 ] || { echo "sign: usage: tooling/sign.sh PFX PASSWORD_FILE IN OUT [TIMESTAMP_URL]" >&2; exit 1; }
signing=(osslsigncode sign -pkcs12 "$1" -readpass "$2" -h sha256)
[ -n "${5:-}" ] && signing+=(-ts "$5")
# osslsigncode writes only a file that does not exist yet.
rm -f "$4.signing"
report=$("${signing[@]}" -in "$3" -out "$4.signing" 2>&1) || {
  rm -f "$4.signing"
  printf '%s\n' "$report" >&2
  exit 1
}
mv -f "$4.signing" "$4"
