#!/usr/bin/python3
"""Makes the folder in the root folder of the FAT image IMAGE hold itself: its first sub-folder's
entry is given the folder's own first cluster, as a known corruption of memory cards does.

    fat_folder_in_itself.py IMAGE
"""
import struct
import sys

ENTRY = 32
FOLDER = 0x10
LONG_NAME = 0x0F


def folders_in(image, offset, size):
    """The offsets of the entries of sub-folders in the listing at `offset`, but "." and ".."."""
    for entry in range(offset, offset + size, ENTRY):
        first, attributes = image[entry], image[entry + 11]
        if first == 0:
            return
        if first != 0xE5 and attributes != LONG_NAME and attributes & FOLDER and first != ord("."):
            yield entry


def first_cluster(image, entry):
    high, = struct.unpack_from("<H", image, entry + 20)
    low, = struct.unpack_from("<H", image, entry + 26)
    return high << 16 | low


def main(path):
    with open(path, "rb") as file:
        image = bytearray(file.read())
    sector, = struct.unpack_from("<H", image, 11)
    per_cluster, reserved, fats, root_entries = image[13], *struct.unpack_from("<HBH", image, 14)
    per_fat, = struct.unpack_from("<H", image, 22)
    root = (reserved + fats * per_fat) * sector
    data = root + root_entries * ENTRY
    cluster_size = per_cluster * sector
    outer = next(folders_in(image, root, root_entries * ENTRY))
    cluster = first_cluster(image, outer)
    inner = next(folders_in(image, data + (cluster - 2) * cluster_size, cluster_size))
    struct.pack_into("<H", image, inner + 20, cluster >> 16)
    struct.pack_into("<H", image, inner + 26, cluster & 0xFFFF)
    with open(path, "wb") as file:
        file.write(image)


if __name__ == "__main__":
    main(sys.argv[1])
