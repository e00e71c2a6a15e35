#!/usr/bin/env python3
"""Writes a piece container: make_container.py PATH COUNT SIZE [--data-only PATH].

Every piece is SIZE bytes of a repeating pattern that differs from piece to
piece. With --data-only, the data region alone is written to a second file
too (what split cuts up)."""
import struct
import sys


def main():
    path, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data_only = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--data-only" else None
    header = struct.pack("<h", count) + struct.pack("<%dh" % count, *([size] * count))
    pattern = bytes(range(256)) * (size // 256 + 2)
    with open(path, "wb") as container:
        container.write(header)
        data = open(data_only, "wb") if data_only else None
        for i in range(count):
            piece = pattern[i % 256:i % 256 + size]
            container.write(piece)
            if data:
                data.write(piece)
        if data:
            data.close()


main()
