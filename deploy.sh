#!/usr/bin/env bash
# Deployment kit: fills the setup script's catalog from the real files, checks every value with the
# setup's own rules, builds (and signs) the launcher and lays out the app server's upload folder.
#
#   ./deploy.sh --origin https://print.example.nl --anydesk ./AnyDesk_Orvella.exe \
#     --edge-x86 URL [--edge-x86-file FILE] --edge-x64 URL [--edge-x64-file FILE] \
#     [--print-app ./Brivanta-Afdrukapp-Live-1.2.3.exe] [--sign cert.pfx --sign-password-file F [--timestamp URL]] \
#     [--environment NAME --label LABEL --app-id ID] [--out DIR]
#   ./deploy.sh --check     preflight of the app server and the catalog's addresses
#
# A refusal is one line and leaves setup-script/Installeren.ps1 unchanged.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script="$root/setup-script/Installeren.ps1"

refuse() { echo "deploy: refused: $*" >&2; exit 1; }

check=no values=no origin='' anydesk='' edge_x86='' edge_x86_file='' edge_x64='' edge_x64_file='' print_app=''
pfx='' password_file='' timestamp='' environment='' label='' app_id='' out=''
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=yes; shift; continue ;;
    --origin | --anydesk | --edge-x86 | --edge-x86-file | --edge-x64 | --edge-x64-file | --print-app | --sign | \
      --sign-password-file | --timestamp | --environment | --label | --app-id | --out)
      [ $# -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value"
      values=yes ;;
    *) refuse "unknown option $1 (see the top of deploy.sh or the README)" ;;
  esac
  case "$1" in
    --origin) origin=$2 ;;
    --anydesk) anydesk=$2 ;;
    --edge-x86) edge_x86=$2 ;;
    --edge-x86-file) edge_x86_file=$2 ;;
    --edge-x64) edge_x64=$2 ;;
    --edge-x64-file) edge_x64_file=$2 ;;
    --print-app) print_app=$2 ;;
    --sign) pfx=$2 ;;
    --sign-password-file) password_file=$2 ;;
    --timestamp) timestamp=$2 ;;
    --environment) environment=$2 ;;
    --label) label=$2 ;;
    --app-id) app_id=$2 ;;
    --out) out=$2 ;;
  esac
  shift 2
done

# The kit and the build run in other folders: file names given relative to here must survive that.
for file in anydesk edge_x86_file edge_x64_file print_app pfx password_file out; do
  [ -z "${!file}" ] || printf -v "$file" '%s' "$(realpath -m -- "${!file}")"
done

bash "$root/tooling/setup-machine.sh" osslsigncode # build.sh installs the build tools itself
(cd "$root" && dotnet tool restore > /dev/null) # the pinned pwsh that runs the kit's checks
work=$(mktemp -d "${TMPDIR:-/tmp}/brivanta-deploy.XXXXXX")
trap 'rm -rf "$work" "$script.deploy"' EXIT
kit() { (cd "$root" && dotnet pwsh -NoLogo -NoProfile -File deploy/Kit.ps1 "$@"); }

if [ "$check" = yes ]; then
  [ "$values" = no ] || refuse "--check takes no other options: it checks the catalog in the script as it is"
  kit -Action check -Script "$script" -Work "$work"
  exit
fi

for required in origin anydesk edge_x86 edge_x64; do
  [ -n "${!required}" ] || refuse "--${required//_/-} is required"
done
if [ -n "$pfx" ]; then
  [ -f "$pfx" ] || refuse "no such PKCS#12 file: $pfx"
  [ -n "$password_file" ] && [ -f "$password_file" ] || refuse "--sign needs --sign-password-file with an existing file"
elif [ -n "$password_file$timestamp" ]; then
  refuse "--sign-password-file and --timestamp need --sign"
fi

# Measure and check against a candidate copy of the script; the real one is replaced only at the end.
kit -Action prepare -Script "$script" -Work "$work" -Candidate "$work/Installeren.ps1" -Upload "$work/upload" \
  -Summary "$work/summary.txt" -Origin "$origin" -AnyDesk "$anydesk" -EdgeX86Url "$edge_x86" \
  -EdgeX86File "$edge_x86_file" -EdgeX64Url "$edge_x64" -EdgeX64File "$edge_x64_file" -PrintApp "$print_app" \
  -Environment "$environment" -Label "$label" -AppId "$app_id" || exit 1

cp "$work/Installeren.ps1" "$script.deploy"
mv -f "$script.deploy" "$script"

out=${out:-$root/dist/$(cat "$work/environment")}
signing=()
[ -n "$pfx" ] && signing=(--sign "$pfx" --sign-password-file "$password_file")
[ -n "$timestamp" ] && signing+=(--timestamp "$timestamp")
bash "$root/build.sh" "${signing[@]}" > "$work/build.log" 2>&1 || {
  cat "$work/build.log" >&2
  echo "deploy: the build failed; the script already holds the new catalog" >&2
  exit 1
}

exe=Brivanta-Ruzuvezovozur-Setup.exe
mkdir -p "$out"
rm -rf "$out/upload"
cp -r "$work/upload" "$out/upload"
cp "$root/dist/$exe" "$out/$exe"

cat "$work/summary.txt"
echo
echo "Upload to the app server (the folder tree under $out/upload):"
(cd "$out/upload" && find . -type f | sort | sed 's|^\./|  |')
if [ -n "$pfx" ]; then
  signer=$(kit -Action signer -Script "$script" -Work "$work" -Exe "$out/$exe") || exit 1
  echo "Signature: $signer"
else
  echo "Not signed (give --sign and --sign-password-file)."
fi
echo "Launcher: $out/$exe  $(stat -c %s "$out/$exe") bytes  SHA-256 $(sha256sum "$out/$exe" | cut -d ' ' -f 1)"
