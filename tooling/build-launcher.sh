#!/usr/bin/env bash
# The one way to build the launcher: a CMake preset, one or more build folders, and the script the
# exe carries, given to CMake as the SETUP_SCRIPT cache path. The build reads only SCRIPT, so the exe
# carries exactly its bytes. With --from SOURCE, SOURCE is first copied to SCRIPT: a snapshot that
# later edits of SOURCE cannot reach, which the caller then compares against.
#
#   tooling/build-launcher.sh [--fresh] [--from SOURCE] PRESET SCRIPT [BUILD_FOLDER ...]
#
# PRESET is one of launcher/CMakePresets.json (windows-x86: the shipped exe; windows-x64: the same
# sources for wine64). Without a build folder the preset's own is used; with several, each gets the
# same build (for comparing them). --fresh empties the build folders first. The exe is
# <build folder>/Brivanta-Ruzuvezovozur-Setup.exe. On failure: the build's last lines and one line on
# stderr, exit 1.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() { echo "build-launcher: $*" >&2; exit 1; }

fresh=no source=''
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=yes; shift ;;
    --from) [ $# -ge 2 ] || die "--from needs a file"; source=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || die "usage: tooling/build-launcher.sh [--fresh] [--from SOURCE] PRESET SCRIPT [BUILD_FOLDER ...]"
preset=$1 script=$2
shift 2
folders=("$@")

if [ -n "$source" ]; then cp "$source" "$script" || die "cannot copy $source to $script"; fi
[ -f "$script" ] || die "no such script: $script"
script=$(realpath -- "$script")

log=$(mktemp)
trap 'rm -f "$log"' EXIT
build() { # [build folder]
  local where=()
  if [ $# -gt 0 ]; then
    [ "$fresh" = yes ] && rm -rf "$1"
    where=(-B "$1")
  fi
  (cd "$root/launcher" && cmake --preset "$preset" "${where[@]}" -DSETUP_SCRIPT="$script" &&
    cmake --build "${1:-$root/build/$preset}" -j2) > "$log" 2>&1 || { tail -n 25 "$log" >&2; return 1; }
}

if [ ${#folders[@]} -eq 0 ]; then
  build || die "the launcher did not build (preset $preset)"
else
  for folder in "${folders[@]}"; do
    build "$folder" || die "the launcher did not build in $folder (preset $preset)"
  done
fi
