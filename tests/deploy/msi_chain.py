#!/usr/bin/env python3
"""An MSI with one stream's mini-FAT chain broken, the stream's bytes left as they are:

  msi_chain.py loop IN OUT   the chain's last mini sector leads back to its first
  msi_chain.py past IN OUT   the chain's last mini sector leads to a sector past the end of the file

The stream is the first one held in the mini stream over two or more mini sectors."""
import struct
import sys

ENDOFCHAIN = 0xFFFFFFFE
mode, source, target = sys.argv[1:4]
data = bytearray(open(source, "rb").read())
size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
fat_count, directory_start = struct.unpack_from("<II", data, 0x2C)
cutoff, mini_fat_start = struct.unpack_from("<II", data, 0x38)
fat_sectors = struct.unpack_from("<109I", data, 0x4C)[:fat_count]
fat = []
for sector in fat_sectors:
    fat += struct.unpack_from("<%dI" % (size // 4), data, (sector + 1) * size)


def chain(start):
    while start != ENDOFCHAIN:
        yield start
        start = fat[start]


# Where each mini-FAT entry lies in the file.
mini_fat_offsets = [(sector + 1) * size + 4 * i for sector in chain(mini_fat_start) for i in range(size // 4)]
mini_fat = [struct.unpack_from("<I", data, offset)[0] for offset in mini_fat_offsets]
for sector in chain(directory_start):
    for entry in range((sector + 1) * size, (sector + 2) * size, 128):
        kind = data[entry + 0x42]
        start, length = struct.unpack_from("<II", data, entry + 0x74)
        if kind != 2 or length >= cutoff or length <= 64:
            continue
        sectors = [start]
        while mini_fat[sectors[-1]] != ENDOFCHAIN:
            sectors.append(mini_fat[sectors[-1]])
        struct.pack_into("<I", data, mini_fat_offsets[sectors[-1]], sectors[0] if mode == "loop" else len(data))
        open(target, "wb").write(data)
        sys.exit(0)
sys.exit("no stream in the mini stream over two mini sectors")
