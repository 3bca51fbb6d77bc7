#!/usr/bin/env bash
# Builds the stand-in installers from source and signs them with throw-away certificates made now.
#   build.sh OUT KEYS
# OUT receives the files under the names the catalog gives them, plus OUT/failures with a changed-after-
# signing AnyDesk build and a .NET installer signed by another organisation. KEYS holds the test CA
# and the signers' keys; both folders belong to the caller's temporary folder.
#   build.sh --kit-fixtures OUT
# The kit's fixtures, unsigned (the kit's tests sign them with their own signers): OUT/tagN.exe for
# N in 1 4 5 (tag.c), and OUT/edge-x86.msi and OUT/edge-x64.msi (kit-edge.wxs).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
signer="$here/../lib/test-signer.sh"

build_kit_fixtures() {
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
if [ "${1:-}" = --kit-fixtures ]; then
  build_kit_fixtures "${2:?usage: build.sh --kit-fixtures OUT}"
  exit 0
fi
out=${1:?usage: build.sh OUT KEYS}
keys=${2:?usage: build.sh OUT KEYS}
mkdir -p "$out/failures" "$out/obj"

for name in anydesk net48 printapp msedge; do
  x86_64-w64-mingw32-gcc -municode -mwindows -O2 -Wall -Wextra -Werror -static -s \
    -o "$out/obj/$name.exe" "$here/$name.c" -ladvapi32 -lshell32
done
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
offset=$(grep -abo 'This program cannot' "$out/failures/AnyDesk_Orvella.exe" | head -1 | cut -d: -f1)
printf 't' | dd of="$out/failures/AnyDesk_Orvella.exe" bs=1 seek="$offset" conv=notrunc status=none
rm -rf "$out/obj"
