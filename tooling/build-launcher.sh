#!/usr/bin/env bash
# The one way to build the launcher: a CMake preset, one or more build folders, and the script the
# exe carries given as the SETUP_SCRIPT cache path. The script is first copied to SCRIPT_COPY and the
# build reads only that copy, so the exe carries exactly SCRIPT_COPY's bytes however the source changes
# meanwhile, and callers compare against it.
#
#   tooling/build-launcher.sh [--fresh] [--script FILE] PRESET SCRIPT_COPY [BUILD_FOLDER ...]
#
# PRESET is one of launcher/CMakePresets.json (windows-x86: the shipped exe; windows-x64: the same
# sources for wine64). FILE defaults to setup-script/Installeren.ps1; SCRIPT_COPY may be FILE itself.
# Without a build folder the preset's own is used; with several, each gets the same build (for
# comparing them). --fresh empties the build folders first. The exe is
# <build folder>/Brivanta-Ruzuvezovozur-Setup.exe. On failure: the build's last lines and one line on
# stderr, exit 1.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() { echo "build-launcher: $*" >&2; exit 1; }

fresh=no script="$root/setup-script/Installeren.ps1"
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=yes; shift ;;
    --script) [ $# -ge 2 ] || die "--script needs a file"; script=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || die "usage: tooling/build-launcher.sh [--fresh] [--script FILE] PRESET SCRIPT_COPY [BUILD_FOLDER ...]"
preset=$1 copy=$2
shift 2
folders=("$@")

[ -f "$script" ] || die "no such script: $script"
if ! [ "$script" -ef "$copy" ]; then cp "$script" "$copy" || die "cannot copy $script to $copy"; fi
copy=$(realpath -- "$copy")

log=$(mktemp)
trap 'rm -f "$log"' EXIT
build() { # [build folder]
  local where=()
  if [ $# -gt 0 ]; then
    [ "$fresh" = yes ] && rm -rf "$1"
    where=(-B "$1")
  fi
  (cd "$root/launcher" && cmake --preset "$preset" "${where[@]}" -DSETUP_SCRIPT="$copy" &&
    cmake --build "${1:-$root/build/$preset}" -j2) > "$log" 2>&1 || { tail -n 25 "$log" >&2; return 1; }
}

if [ ${#folders[@]} -eq 0 ]; then
  build || die "the launcher did not build (preset $preset)"
else
  for folder in "${folders[@]}"; do
    build "$folder" || die "the launcher did not build in $folder (preset $preset)"
  done
fi
