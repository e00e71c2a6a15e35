#!/usr/bin/env python3
"""Writes the piece files of a container: make_pieces.py DIR COUNT SIZE [--data PATH].

DIR/c_01.bin, DIR/c_02.bin, ... (the names piecesplit gives the pieces of
DIR/c.bin), each SIZE bytes of a repeating pattern that differs from piece to
piece; `piecepack DIR/c.bin` packs them. With --data, their bytes end to end
also go to PATH (the data region, what split cuts up)."""
import os
import sys


def main():
    directory, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data_path = sys.argv[5] if len(sys.argv) > 5 and sys.argv[4] == "--data" else None
    pattern = bytes(range(256)) * (size // 256 + 2)
    os.makedirs(directory, exist_ok=True)
    data = open(data_path, "wb") if data_path else None
    for i in range(count):
        piece = pattern[i % 256:i % 256 + size]
        with open(os.path.join(directory, "c_%02d.bin" % (i + 1)), "wb") as out:
            out.write(piece)
        if data:
            data.write(piece)
    if data:
        data.close()


main()
