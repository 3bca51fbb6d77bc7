#!/usr/bin/env bash
# Builds the launcher with a CMake preset and writes beside it a copy of the exact script the exe
# carries. Others may edit setup-script/Installeren.ps1 while a build runs, so the build is repeated
# (at most three times) until the script stayed the same through a whole build.
#
#   tooling/build-launcher.sh [--fresh] PRESET SCRIPT_COPY [BUILD_FOLDER ...]
#
# PRESET is one of launcher/CMakePresets.json (windows-x86: the shipped exe; windows-x64: the same
# sources for wine64). Without a build folder the preset's own is used; with several, each gets the
# same build (for comparing them). --fresh empties the build folders before every build.
# The exe is <build folder>/Brivanta-Ruzuvezovozur-Setup.exe. On failure: one line on stderr, exit 1.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() { echo "build-launcher: $*" >&2; exit 1; }

fresh=no
if [ "${1:-}" = --fresh ]; then fresh=yes; shift; fi
[ $# -ge 2 ] || die "usage: tooling/build-launcher.sh [--fresh] PRESET SCRIPT_COPY [BUILD_FOLDER ...]"
preset=$1 copy=$2
shift 2
folders=("$@")
script="$root/setup-script/Installeren.ps1"

build() { # [build folder]
  if [ $# -eq 0 ]; then
    (cd "$root/launcher" && cmake --preset "$preset" > /dev/null && cmake --build --preset "$preset" -j2 > /dev/null)
  else
    [ "$fresh" = yes ] && rm -rf "$1"
    (cd "$root/launcher" && cmake --preset "$preset" -B "$1" > /dev/null && cmake --build "$1" -j2 > /dev/null)
  fi
}

for attempt in 1 2 3; do
  cp "$script" "$copy" || die "cannot read $script"
  if [ ${#folders[@]} -eq 0 ]; then
    build || die "the launcher did not build (preset $preset)"
  else
    for folder in "${folders[@]}"; do
      build "$folder" || die "the launcher did not build in $folder (preset $preset)"
    done
  fi
  if cmp -s "$script" "$copy"; then exit 0; fi
done
die "Installeren.ps1 kept changing during the build"
