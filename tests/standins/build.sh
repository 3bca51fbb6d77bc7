#!/usr/bin/env bash
# The recipe for the stand-in programs the tests build: the stand-in installers and the wine suite's
# stand-in powershell.exe. Every program is built alike (x86_64, static, warnings are errors); a
# group puts its programs into OUT.
#
#   build.sh installers OUT KEYS   the installers under the names the catalog gives them, signed with
#                                  throw-away certificates made now (KEYS holds the test CA and the
#                                  signers' keys), plus OUT/failures: a changed-after-signing AnyDesk
#                                  build and a .NET installer signed by another organisation
#   build.sh win32 OUT             the win32 suite's tools: window_reader.exe (tests/win32), exit.exe,
#                                  printapp.exe, unsigned
#   build.sh wine OUT              powershell.exe, the stand-in the launcher starts
#   build.sh kit-fixtures OUT      the kit's fixtures, unsigned (the kit's tests sign them with their
#                                  own signers): OUT/tagN.exe for N in 1 4 5 (tag.c), and
#                                  OUT/edge-x86.msi and OUT/edge-x64.msi (kit-edge.wxs)
#
# Both folders belong to the caller's temporary folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: build.sh installers OUT KEYS | build.sh win32 OUT | build.sh wine OUT | build.sh kit-fixtures OUT"

# compile SOURCE EXE SUBSYSTEM [LIB ...]: SUBSYSTEM is windows or console.
compile() {
  local source=$1 exe=$2 subsystem=$3
  shift 3
  x86_64-w64-mingw32-gcc -municode "-m$subsystem" -O2 -Wall -Wextra -Werror -static -s \
    -o "$exe" "$source" "${@/#/-l}"
}

# The stand-in installers: GUI programs, so no console appears when the setup starts them.
standin() { # NAME OUT
  compile "$here/$1.c" "$2/$1.exe" windows advapi32 shell32
}

build_installers() { # OUT KEYS
  local out=$1 keys=$2 signer="$here/../lib/test-signer.sh" name
  mkdir -p "$out/failures" "$out/obj"
  for name in anydesk net48 printapp msedge; do standin "$name" "$out/obj"; done
  # wixl takes a source path relative to its working folder only.
  (cd "$out/obj" && wixl -D EdgeProgram=msedge.exe -o edge.msi "$here/edge.wxs")

  bash "$signer" signer "$keys" microsoft "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation"
  bash "$signer" signer "$keys" anydesk "/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH"
  # Same common name, other organisation: only the organisation may decide.
  bash "$signer" signer "$keys" other "/C=US/O=Redmond Print Tools Ltd/CN=Microsoft Corporation"

  bash "$signer" sign "$keys" anydesk "$out/obj/anydesk.exe" "$out/AnyDesk_Orvella.exe"
  bash "$signer" sign "$keys" microsoft "$out/obj/net48.exe" "$out/NDP48-x86-x64-AllOS-ENU.exe"
  bash "$signer" sign "$keys" microsoft "$out/obj/edge.msi" "$out/MicrosoftEdgeEnterpriseX64.msi"
  cp "$out/obj/printapp.exe" "$out/Brivanta-Afdrukapp-Live-1.2.3.exe"

  bash "$signer" sign "$keys" other "$out/obj/net48.exe" "$out/failures/NDP48-x86-x64-AllOS-ENU.exe"
  # One byte of the DOS stub changed after signing: the program still loads, its signature no longer fits.
  cp "$out/AnyDesk_Orvella.exe" "$out/failures/AnyDesk_Orvella.exe"
  local offset
  offset=$(grep -abo 'This program cannot' "$out/failures/AnyDesk_Orvella.exe" | head -1 | cut -d: -f1)
  printf 't' | dd of="$out/failures/AnyDesk_Orvella.exe" bs=1 seek="$offset" conv=notrunc status=none
  rm -rf "$out/obj"
}

# The kit's fixtures are 32-bit, as the shipped programs are; the kit only measures and signs them.
build_kit_fixtures() { # OUT
  local out=$1 tag platform
  mkdir -p "$out"
  for tag in 1 4 5; do
    i686-w64-mingw32-gcc -Os -s -DTAG="$tag" -o "$out/tag$tag.exe" "$here/tag.c"
  done
  # wixl takes a source path relative to its working folder only; the source is the payload too.
  cp "$here/kit-edge.wxs" "$out/kit-edge.wxs"
  for platform in x86 x64; do
    if [ "$platform" = x64 ]; then set -- ProgramFiles64Folder yes 000000000064; else set -- ProgramFilesFolder no 000000000086; fi
    (cd "$out" && wixl -a "$platform" -D Platform="$platform" -D ProgramFolder="$1" -D Win64="$2" -D UpgradeEnd="$3" \
      -o "edge-$platform.msi" kit-edge.wxs 2> /dev/null)
  done
}

build_win32() { # OUT
  mkdir -p "$1"
  compile "$here/../win32/window_reader.c" "$1/window_reader.exe" console oleacc ole32 oleaut32 uuid
  standin exit "$1"
  standin printapp "$1"
}

build_wine() { # OUT
  mkdir -p "$1"
  standin powershell "$1"
}

group=${1:-}
case "$group" in
  installers) [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; }; build_installers "$2" "$3" ;;
  win32) [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }; build_win32 "$2" ;;
  wine) [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }; build_wine "$2" ;;
  kit-fixtures) [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }; build_kit_fixtures "$2" ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
