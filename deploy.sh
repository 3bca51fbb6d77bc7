#!/usr/bin/env bash
# Deployment kit: fills a copy of the setup script's catalog from the real files, checks every value
# with the setup's own rules, builds (and signs) the launcher from that copy and lays out the app
# server's upload folder. No tracked file is ever written.
usage() {
  cat << 'EOF'
Usage:
  ./deploy.sh --anydesk FILE [--origin URL] [--edge-x86 URL [--edge-x86-file FILE]]
              [--edge-x64 URL [--edge-x64-file FILE]] [--print-app FILE]
              [--sign CERT.pfx --sign-password-file FILE [--timestamp URL]]
              [--environment NAME] [--label LABEL] [--app-id ID] [--out DIR] [--trust ROOTS.pem]
  ./deploy.sh --check [--environment NAME] [--out DIR] [--trust ROOTS.pem]
  ./deploy.sh --help | -h

A deploy builds one environment's release into DIR (default dist/<environment>): the signed launcher,
upload/ (the app server's tree) and release.json (the values used). The environment is --environment,
else the one in setup-script/Installeren.ps1 (live). Values not given come from deploy/<environment>.json
when the maintainer keeps one there (a copy of a release.json); --origin, --edge-x86 and --edge-x64 are
needed without it, and --label/--app-id too for an environment other than the script's own.

  --origin URL            https://host of the app server (lower-case ASCII, no port, path or trailing dot)
  --anydesk FILE          the branded AnyDesk build (signed by AnyDesk Software GmbH)
  --edge-x86/-x64 URL     the vendor's Edge MSI addresses; --edge-*-file FILE measures a local copy instead
                          of downloading (its MSI platform must match: Intel for x86, x64 for x64)
  --print-app FILE        the print app; writes updates.json (named Brivanta-Afdrukapp-<Label>-X.Y.Z.exe)
  --sign/--sign-password-file/--timestamp  Authenticode signing (PKCS#12, password in a file, RFC 3161 server)
  --environment/--label/--app-id           the environment's names (letters, digits, inner hyphens)
  --out DIR               the release folder; it must be empty, new, or hold this environment's release
  --check                 checks the app server against the release in DIR (or the script's catalog)
  --trust ROOTS.pem       judges every vendor signature's certificate chain and time stamp up to these
                          root certificates, as Windows does; without it only integrity and publisher

Refusals name the option or file, the rule and what was expected; nothing is written before the
values, the files, the signing certificate and the time-stamp server have passed.
EOF
}
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script="$root/setup-script/Installeren.ps1"
exe=Brivanta-Ruzuvezovozur-Setup.exe

refuse() { echo "deploy: refused: $*" >&2; exit 1; }

[ $# -gt 0 ] || { usage >&2; exit 2; }
check=no origin='' anydesk='' edge_x86='' edge_x86_file='' edge_x64='' edge_x64_file='' print_app=''
pfx='' password_file='' timestamp='' environment='' label='' app_id='' out='' trust='' deploy_only=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --check) check=yes; shift; continue ;;
    --environment | --out | --trust) ;;
    --origin | --anydesk | --edge-x86 | --edge-x86-file | --edge-x64 | --edge-x64-file | --print-app | --sign | \
      --sign-password-file | --timestamp | --label | --app-id) deploy_only+=("$1") ;;
    *) refuse "unknown option '$1' (./deploy.sh --help lists the options)" ;;
  esac
  [ $# -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value (./deploy.sh --help)"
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
    --trust) trust=$2 ;;
  esac
  shift 2
done

# The kit and the build run in other folders: file names given relative to here must survive that.
for file in anydesk edge_x86_file edge_x64_file print_app pfx password_file out trust; do
  [ -z "${!file}" ] || printf -v "$file" '%s' "$(realpath -m -- "${!file}")"
done

if [ "$check" = yes ]; then
  [ ${#deploy_only[@]} -eq 0 ] || refuse "--check takes only --environment, --out and --trust, not ${deploy_only[0]}"
else
  [ -n "$anydesk" ] || refuse "--anydesk FILE is required: the branded AnyDesk build to serve from the origin"
  if [ -n "$pfx" ]; then
    [ -f "$pfx" ] || refuse "--sign $pfx: no such file (expected a PKCS#12 .pfx file)"
    [ -n "$password_file" ] && [ -f "$password_file" ] ||
      refuse "--sign needs --sign-password-file naming an existing file (the password is never taken on the command line)"
  elif [ -n "$password_file$timestamp" ]; then
    refuse "--sign-password-file and --timestamp need --sign"
  fi
fi

bash "$root/tooling/setup-machine.sh" osslsigncode msitools openssl python3 # build tools: see build_release
# Debian's python3 (installed just above) by its path: a version manager's shim first on PATH costs
# half a second per start, and the kit starts it several times.
python=/usr/bin/python3
# The pinned pwsh that runs the kit's checks; restored only when the package cache lacks it. Started
# through the tool package's own entry point: `dotnet pwsh` would look the tool up again on every start.
pinned=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["tools"]["powershell"]["version"])' \
  "$root/.config/dotnet-tools.json")
package="${NUGET_PACKAGES:-$HOME/.nuget/packages}/powershell/$pinned"
[ -d "$package" ] || (cd "$root" && dotnet tool restore > /dev/null)
pwsh=(dotnet pwsh)
for shim in "$package"/tools/*/any/Microsoft.PowerShell.GlobalTool.Shim.dll; do
  if [ -f "$shim" ]; then pwsh=(dotnet exec "$shim"); fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/brivanta-deploy.XXXXXX")
trap 'rm -rf "$work"' EXIT
kit() { (cd "$root" && "${pwsh[@]}" -NoLogo -NoProfile -File deploy/Kit.ps1 -Script "$script" -Work "$work" "$@"); }

if [ "$check" = yes ]; then
  environment=${environment:-$("$python" "$root/tooling/catalog_line.py" get "$script" environment)}
  out=${out:-$root/dist/$environment}
  if [ -f "$out/release.json" ]; then
    kit -Action check -Trust "$trust" -Release "$out/release.json" -Upload "$out/upload"
  else
    kit -Action check -Trust "$trust"
  fi
  exit
fi

# The environment and its release folder, known before any check: the kit judges the name first thing.
environment=${environment:-$("$python" "$root/tooling/catalog_line.py" get "$script" environment)}
out=${out:-$root/dist/$environment}

# One deploy at a time per release folder. The lock lives outside it, so a refusal leaves nothing behind.
exec 9> "/tmp/brivanta-deploy-$(printf '%s' "$out" | sha256sum | cut -c1-16).lock"
flock -n 9 || refuse "$out: another deploy is writing this release folder right now; wait for it to end (one deploy at a time per folder)"
if [ -f "$out/release.json" ]; then
  held=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["catalog"]["environment"])' "$out/release.json" 2>/dev/null) ||
    refuse "$out/release.json: unreadable; this folder does not hold a release the kit wrote, give another --out"
  [ "$held" = "$environment" ] ||
    refuse "$out holds the release of environment '$held'; a '$environment' release goes into its own folder (--out)"
elif [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
  refuse "$out holds files the kit did not write (no release.json); give an empty or new folder as --out"
fi

kit -Action prepare -ReleaseFolder "$root/deploy" -Origin "$origin" -Environment "$environment" -Label "$label" \
  -AppId "$app_id" -EdgeX86Url "$edge_x86" -EdgeX64Url "$edge_x64" -AnyDesk "$anydesk" -EdgeX86File "$edge_x86_file" \
  -EdgeX64File "$edge_x64_file" -PrintApp "$print_app" -Pfx "$pfx" -PasswordFile "$password_file" \
  -Timestamp "$timestamp" -Trust "$trust" -Out "$out" -Candidate "$work/Installeren.ps1" -Upload "$work/upload" -Summary "$work/summary.txt" \
  -Release "$work/release.json" || exit 1

# The launcher is built from the filled copy; the build folder belongs to this release folder (its
# lock covers it), so a rebuild of the same release is incremental and other environments' stay apart.
build="$root/build/deploy/$environment-$(printf '%s' "$out" | sha256sum | cut -c1-12)"
build_release() {
  # --script names the filled copy itself: without it the tracked script would be copied over it.
  bash "$root/tooling/setup-machine.sh" cmake g++ make mingw-w64 python3 &&
    bash "$root/tooling/build-launcher.sh" windows-x86 "$work/Installeren.ps1" "$build"
}
build_release > "$work/build.log" 2>&1 || {
  tail -n 25 "$work/build.log" >&2
  refuse "the launcher did not build (the last lines of the build log are above); nothing in $out was changed"
}
cp "$build/$exe" "$work/$exe"
if [ -n "$pfx" ]; then
  signing=(osslsigncode sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256)
  [ -n "$timestamp" ] && signing+=(-ts "$timestamp")
  "${signing[@]}" -in "$build/$exe" -out "$work/signed.exe" > "$work/sign.log" 2>&1 || {
    cat "$work/sign.log" >&2
    refuse "osslsigncode could not sign the launcher with --sign $pfx; nothing in $out was changed"
  }
  mv -f "$work/signed.exe" "$work/$exe"
fi

# Into the release folder: first remove what the last release of this folder wrote (and only that),
# then the new files; release.json last, so it always describes a whole release.
if [ -f "$out/release.json" ]; then
  rm -f "$out/release.json"
  while IFS= read -r -d '' written; do rm -f "$out/$written"; done < "$out/.release-files" 2>/dev/null || true
  [ ! -d "$out/upload" ] || find "$out/upload" -depth -type d -empty -delete
fi
(cd "$work" && find upload -type f -print0; printf '%s\0' "$exe") > "$work/release-files"
mkdir -p "$out"
cp -r "$work/upload" "$out/"
cp "$work/$exe" "$out/$exe"
cp "$work/release-files" "$out/.release-files"
cp "$work/release.json" "$out/release.json"

cat "$work/summary.txt"
echo
echo "Upload to the app server, the folder tree under $out/upload, installers first and updates.json last:"
(cd "$out/upload" && { find . -type f ! -name updates.json | sort; find . -type f -name updates.json; } | sed 's|^\./|  |')
if [ -n "$pfx" ]; then
  signer=$(kit -Action signer -Exe "$out/$exe") || exit 1
  echo "Signature: $signer"
else
  echo "Not signed (give --sign and --sign-password-file)."
fi
echo "Launcher: $out/$exe  $(stat -c %s "$out/$exe") bytes  SHA-256 $(sha256sum "$out/$exe" | cut -d ' ' -f 1)"
echo "Release values: $out/release.json (copy it to deploy/$environment.json to keep this environment's values in the repository)"
