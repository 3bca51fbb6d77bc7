#!/usr/bin/env bash
# Builds the shipped launcher dist/Brivanta-Ruzuvezovozur-Setup.exe (32-bit x86 Windows, mingw-w64),
# with the current bytes of setup-script/Installeren.ps1 inside it.
#
#   ./build.sh [--sign CERT.pfx --sign-password-file FILE [--timestamp URL]]
#
# With --sign the exe in dist/ carries an Authenticode signature (SHA-256). Signing is the last step:
# the unsigned image in build/windows-x86/ stays byte-reproducible. The password is read from the
# file by osslsigncode itself, so it never appears on a command line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

die() { echo "build: $*" >&2; exit 2; }
pfx='' password_file='' timestamp=''
while [ $# -gt 0 ]; do
  case "$1" in
    --sign) [ $# -ge 2 ] || die "--sign needs a PKCS#12 file"; pfx=$2; shift 2 ;;
    --sign-password-file) [ $# -ge 2 ] || die "--sign-password-file needs a file"; password_file=$2; shift 2 ;;
    --timestamp) [ $# -ge 2 ] || die "--timestamp needs an address"; timestamp=$2; shift 2 ;;
    *) die "unknown option: $1 (usage: ./build.sh [--sign CERT.pfx --sign-password-file FILE [--timestamp URL]])" ;;
  esac
done
if [ -n "$pfx" ]; then
  [ -f "$pfx" ] || die "no such PKCS#12 file: $pfx"
  [ -n "$password_file" ] || die "--sign needs --sign-password-file (the password is never taken on the command line)"
  [ -f "$password_file" ] || die "no such password file: $password_file"
else
  [ -z "$password_file" ] && [ -z "$timestamp" ] || die "--sign-password-file and --timestamp need --sign"
fi

# Signing happens after a change of folder.
[ -z "$pfx" ] || pfx=$(realpath -- "$pfx")
[ -z "$password_file" ] || password_file=$(realpath -- "$password_file")

tools=(cmake g++ make mingw-w64 python3)
[ -n "$pfx" ] && tools+=(osslsigncode)
bash "$root/tooling/setup-machine.sh" "${tools[@]}"

bash "$root/tooling/build-launcher.sh" windows-x86 "$root/setup-script/Installeren.ps1" || exit 1

exe=Brivanta-Ruzuvezovozur-Setup.exe
unsigned="$root/build/windows-x86/$exe"
mkdir -p "$root/dist"
if [ -n "$pfx" ]; then
  bash "$root/tooling/sign.sh" "$pfx" "$password_file" "$unsigned" "$root/dist/$exe" "$timestamp" || die "signing failed"
  what="built and signed"
else
  cp "$unsigned" "$root/dist/$exe"
  what="built"
fi
# docs/architecture.md quotes this line.
grouped() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<< "$1"; }
echo "$what dist/$exe: $(grouped "$(stat -c %s "$root/dist/$exe")") bytes," \
  "with a $(grouped "$(stat -c %s "$root/setup-script/Installeren.ps1")")-byte Installeren.ps1"
