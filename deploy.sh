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
                          and nothing else; the new release is written beside it and put in its place whole
  --check                 checks the app server against the release in DIR, else dist/<environment>, else
                          the kept deploy/<environment>.json, else (for the script's own environment) the
                          script's catalog
  --trust ROOTS.pem       judges every vendor signature's certificate chain and time stamp up to these
                          root certificates, as Windows does; without it integrity, publisher and
                          the signature's time (a certificate valid today, or a time stamp)

Each option is given once; values never begin with '-'. Files are read only when they are regular
files. Refusals name the option or file, the rule and what was expected; nothing is written before
the values, the files, the signing certificate and the time-stamp server have passed.
EOF
}
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
script="$root/setup-script/Installeren.ps1"
exe=Brivanta-Ruzuvezovozur-Setup.exe
# Debian's python3 by its path: a version manager's shim first on PATH costs half a second per start,
# and the kit starts it several times.
python=/usr/bin/python3

refuse() { echo "deploy: refused: $*" >&2; exit 1; }

parse_options() {
  check=no origin='' anydesk='' edge_x86='' edge_x86_file='' edge_x64='' edge_x64_file='' print_app=''
  pfx='' password_file='' timestamp='' environment='' label='' app_id='' out='' trust='' deploy_only=()
  local -A given=()
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --check) ;;
      --environment | --out | --trust) ;;
      --origin | --anydesk | --edge-x86 | --edge-x86-file | --edge-x64 | --edge-x64-file | --print-app | --sign | \
        --sign-password-file | --timestamp | --label | --app-id) deploy_only+=("$1") ;;
      *) refuse "unknown option '$1' (./deploy.sh --help lists the options)" ;;
    esac
    [ -z "${given[$1]:-}" ] || refuse "$1 is given twice; give each option once"
    given[$1]=yes
    if [ "$1" = --check ]; then check=yes; shift; continue; fi
    [ $# -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value (./deploy.sh --help)"
    [[ "$2" != -* ]] || refuse "$1 needs a value, but the option $2 follows it (./deploy.sh --help)"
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
}

resolve_paths() {
  # The kit and the build run in other folders: file names given relative to here must survive that.
  # The release folder by its real path, so that every path to it names the same folder (and lock).
  out_given=$out
  local file
  for file in anydesk edge_x86_file edge_x64_file print_app pfx password_file out trust; do
    [ -z "${!file}" ] || printf -v "$file" '%s' "$(realpath -m -- "${!file}")"
  done
  environment=${environment:-$("$python" "$root/tooling/catalog_line.py" get "$script" environment)}
  out=${out:-$(realpath -m -- "$root/dist/$environment")}
  kept="$root/deploy/$environment.json"
}

assert_regular_file() { # OPTION FILE: only a regular file is read (a FIFO or device would hang the kit)
  [ -e "$2" ] || [ -L "$2" ] || refuse "$1 $2: no such file"
  [ -f "$2" ] || refuse "$1 $2: not a regular file; give the file itself (a device, FIFO or folder cannot be read)"
}

judge_kept_release() {
  if [ -e "$kept" ] || [ -L "$kept" ]; then assert_regular_file 'the kept release' "$kept"; fi
}

judge_deploy_options() {
  [ -n "$anydesk" ] || refuse "--anydesk FILE is required: the branded AnyDesk build to serve from the origin"
  assert_regular_file --anydesk "$anydesk"
  [ -z "$edge_x86_file" ] || assert_regular_file --edge-x86-file "$edge_x86_file"
  [ -z "$edge_x64_file" ] || assert_regular_file --edge-x64-file "$edge_x64_file"
  [ -z "$print_app" ] || assert_regular_file --print-app "$print_app"
  if [ -n "$pfx" ]; then
    [ -e "$pfx" ] || refuse "--sign $pfx: no such file (expected a PKCS#12 .pfx file)"
    assert_regular_file --sign "$pfx"
    [ -n "$password_file" ] && [ -e "$password_file" ] ||
      refuse "--sign needs --sign-password-file naming an existing file (the password is never taken on the command line)"
    assert_regular_file --sign-password-file "$password_file"
    local password=''
    IFS= read -r password < "$password_file" || true
    [ -n "${password%$'\r'}" ] ||
      refuse "--sign-password-file $password_file: its first line is empty; it must hold the password of $pfx on its first line"
  elif [ -n "$password_file$timestamp" ]; then
    refuse "--sign-password-file and --timestamp need --sign"
  fi
  [ ! -e "$out" ] || [ -d "$out" ] ||
    refuse "--out $out: is a file, not a folder; give an empty or new folder, or this environment's release folder"
  [ -z "$trust" ] || assert_regular_file --trust "$trust"
  judge_kept_release
}

set_up_tools() {
  bash "$root/tooling/setup-machine.sh" osslsigncode msitools openssl python3 # build tools: see build_release
  mapfile -t pwsh < <(bash "$root/tooling/setup-dotnet.sh" --pwsh-command)
  [ ${#pwsh[@]} -gt 0 ] || refuse "pwsh (the pinned .NET tool) could not be set up; run tooling/setup-dotnet.sh to see why"
}

start_guard() { # [LOCK]: this run's work folder, and the release folder's lock when given
  # Every child of this run carries the run's mark: the guard ends them when this script ends.
  BRIVANTA_DEPLOY_RUN=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
  export BRIVANTA_DEPLOY_RUN
  coproc GUARD { exec "$python" "$root/deploy/release_folder.py" guard "${TMPDIR:-/tmp}" "$@"; }
  local state=''
  read -r -u "${GUARD[0]}" state work || true
  case "$state" in
    held) ;;
    busy) refuse "$out: another deploy is writing this release folder right now; wait for it to end (one deploy at a time per folder)" ;;
    *) wait "$GUARD_PID" 2>/dev/null; exit 1 ;;
  esac
  trap end_guard EXIT
}

end_guard() {
  # The guard ends when its input closes; waited for, so the lock is gone when this script ends.
  rm -rf "$work"
  eval "exec ${GUARD[1]}>&-"
  wait "$GUARD_PID" 2> /dev/null || true
}

kit() { (cd "$root" && "${pwsh[@]}" -NoLogo -NoProfile -File deploy/Kit.ps1 -Script "$script" -Work "$work" "$@"); }

run_check() {
  [ ${#deploy_only[@]} -eq 0 ] || refuse "--check takes only --environment, --out and --trust, not ${deploy_only[0]}"
  local release='' upload=''
  [ -z "$trust" ] || assert_regular_file --trust "$trust"
  if [ -n "$out_given" ]; then
    [ -d "$out" ] || refuse "--out $out: no such folder; give the release folder a deploy wrote (it holds release.json)"
    release="$out/release.json" upload="$out/upload"
    [ -e "$release" ] || refuse "--out $out: holds no release.json; give the release folder a deploy wrote"
    assert_regular_file --out "$release"
  elif [ -e "$out/release.json" ]; then
    release="$out/release.json" upload="$out/upload"
    assert_regular_file 'the release' "$release"
  elif [ -e "$kept" ] || [ -L "$kept" ]; then
    judge_kept_release
    release=$kept
  elif [ "$environment" != "$("$python" "$root/tooling/catalog_line.py" get "$script" environment)" ]; then
    refuse "--environment $environment: no release of it found, neither $out/release.json nor $kept; deploy it first, or give its folder as --out"
  fi
  set_up_tools
  start_guard
  if [ -n "$release" ]; then kit -Action check -Trust "$trust" -Release "$release" -Upload "$upload"; else kit -Action check -Trust "$trust"; fi
}

judge_release_folder() {
  # Into a folder that is new, empty, or holds this environment's release and nothing else.
  if [ -f "$out/release.json" ]; then
    local held
    held=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["catalog"]["environment"])' "$out/release.json" 2>/dev/null) ||
      refuse "$out/release.json: unreadable; this folder does not hold a release the kit wrote, give another --out"
    [ "$held" = "$environment" ] ||
      refuse "$out holds the release of environment '$held'; a '$environment' release goes into its own folder (--out)"
    local foreign
    foreign=$("$python" - "$out" << 'EOF'
import os, sys
out = sys.argv[1]
try:
    with open(os.path.join(out, ".release-files"), "rb") as listed:
        written = {entry.decode("utf-8", "surrogateescape") for entry in listed.read().split(b"\0") if entry}
except OSError:
    written = set()
outside = sorted(path for path in written if os.path.isabs(path) or ".." in path.split("/"))
if outside:
    print(f"{os.path.join(out, '.release-files')}: names a path outside the folder ('{outside[0]}'); "
          f"this folder does not hold a release the kit wrote, so nothing in it or beside it was changed")
    sys.exit()
written |= {"release.json", ".release-files"}
found = []
for folder, folders, files in os.walk(out):
    for name in files + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
        found.append(os.path.relpath(os.path.join(folder, name), out))
foreign = sorted(path for path in found if path not in written)
if foreign:
    more = f" (and {len(foreign) - 1} more)" if len(foreign) > 1 else ""
    print(f"{os.path.join(out, foreign[0])}{more}: not written by the kit; the release folder holds only the release, "
          f"so move such files out of {out} (nothing was changed)")
EOF
    )
    [ -z "$foreign" ] || refuse "$foreign"
  elif [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
    refuse "$out holds files the kit did not write (no release.json); give an empty or new folder as --out"
  fi
}

prepare_release() {
  kit -Action prepare -ReleaseFolder "$root/deploy" -Origin "$origin" -Environment "$environment" -Label "$label" \
    -AppId "$app_id" -EdgeX86Url "$edge_x86" -EdgeX64Url "$edge_x64" -AnyDesk "$anydesk" -EdgeX86File "$edge_x86_file" \
    -EdgeX64File "$edge_x64_file" -PrintApp "$print_app" -Pfx "$pfx" -PasswordFile "$password_file" \
    -Timestamp "$timestamp" -Trust "$trust" -Out "$out" -Candidate "$work/Installeren.ps1" -Upload "$work/upload" -Summary "$work/summary.txt" \
    -Release "$work/release.json" || exit 1
}

build_release() {
  # The launcher is built from the filled copy, in one build folder per environment: a rebuild is
  # incremental, and deploys of one environment into several folders take turns in it.
  local build="$root/build/deploy/$environment"
  mkdir -p "$build"
  local turn
  exec {turn}< "$build"
  flock "$turn"
  # --script names the filled copy itself: without it the tracked script would be copied over it.
  { bash "$root/tooling/setup-machine.sh" cmake g++ make mingw-w64 python3 &&
    bash "$root/tooling/build-launcher.sh" windows-x86 "$work/Installeren.ps1" "$build"; } > "$work/build.log" 2>&1 || {
    tail -n 25 "$work/build.log" >&2
    refuse "the launcher did not build (the last lines of the build log are above); nothing in $out was changed"
  }
  if [ -n "$pfx" ]; then
    bash "$root/tooling/sign.sh" "$pfx" "$password_file" "$build/$exe" "$work/$exe" "$timestamp" 2> "$work/sign.log" || {
      cat "$work/sign.log" >&2
      refuse "osslsigncode could not sign the launcher with --sign $pfx; nothing in $out was changed"
    }
  else
    cp "$build/$exe" "$work/$exe"
  fi
  exec {turn}<&-
}

write_release() {
  # The whole new release is written beside the old one and then put in its place in one step, so a
  # failure (a full disk, a kill) leaves the last release as it was.
  local parent name new
  parent=$(dirname -- "$out") name=$(basename -- "$out")
  mkdir -p "$parent" 2> /dev/null || refuse "--out $out: cannot make its folder $parent; nothing was changed"
  # What a killed deploy of this folder left beside it (this run holds the folder's lock).
  find "$parent" -mindepth 1 -maxdepth 1 -name ".$name.new-*" -type d -exec rm -rf {} + 2> /dev/null || true
  new=$(mktemp -d "$parent/.$name.new-XXXXXX" 2> /dev/null) ||
    refuse "--out $out: cannot write the new release beside it in $parent; nothing was changed"
  if [ -d "$out" ]; then chmod --reference="$out" "$new"; else chmod "$(printf '%o' $((0777 & ~$(umask))))" "$new"; fi
  (cd "$work" && find upload -type f -print0; printf '%s\0' "$exe") > "$work/release-files"
  local failed
  failed=$({ cp -r "$work/upload" "$new/" && cp "$work/$exe" "$new/$exe" && cp "$work/release-files" "$new/.release-files" &&
    cp "$work/release.json" "$new/release.json"; } 2>&1) || {
    rm -rf "$new"
    refuse "the new release could not be written beside $out: $(printf '%s' "$failed" | tail -n 1); the release in $out is as it was"
  }
  "$python" "$root/deploy/release_folder.py" swap "$new" "$out" || { rm -rf "$new"; exit 1; }
  rm -rf "$new"
}

show_summary() {
  cat "$work/summary.txt"
  echo
  echo "Upload to the app server, the folder tree under $out/upload, installers first and updates.json last:"
  (cd "$out/upload" && { find . -type f ! -name updates.json | sort; find . -type f -name updates.json; } | sed 's|^\./|  |')
  if [ -n "$pfx" ]; then
    local signer
    signer=$(kit -Action signer -Exe "$out/$exe") || exit 1
    echo "Signature: $signer"
  else
    echo "Not signed (give --sign and --sign-password-file)."
  fi
  echo "Launcher: $out/$exe  $(stat -c %s "$out/$exe") bytes  SHA-256 $(sha256sum "$out/$exe" | cut -d ' ' -f 1)"
  echo "Release values: $out/release.json (copy it to deploy/$environment.json to keep this environment's values in the repository)"
}

[ $# -gt 0 ] || { usage >&2; exit 2; }
parse_options "$@"
resolve_paths
if [ "$check" = yes ]; then run_check; exit; fi
judge_deploy_options
set_up_tools
# One deploy at a time per release folder: the lock is named after the folder's real path and lies
# in a folder only this user can use (so nobody else can hold it or put a link in its place).
start_guard "${XDG_RUNTIME_DIR:-/tmp}/brivanta-deploy-$(id -u)/$(printf '%s' "$out" | sha256sum | cut -c1-16).lock"
judge_release_folder
prepare_release
build_release
write_release
show_summary
