#!/usr/bin/env bash
# Compares two builds of piecelist over a corpus of containers: the fuzz
# seeds, fixed shapes (whole, cut short in the header or inside a piece,
# bytes after the last piece, empty, 32767 pieces, a count or a size with
# the top bit set) and random ones, each listed as c.bin in a fresh
# directory, alone and beside a piece file c_02.bin. Every difference in
# standard output, standard error or status is shown; the status is 1 if
# there was one. For a change that must keep what the listing says.
#   scripts/compare-listings.sh OLD NEW [LAUNCHER...]
# OLD and NEW are the two piecelist programs (piecelist.exe with a launcher:
# setarch -R /usr/lib/wine/wine64, in a WINEPREFIX of your own). Needs
# python3; the corpus (about 2 GB) is made in a directory of its own under
# TMPDIR (default /tmp) and the runs under /dev/shm.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
corpus=$(mktemp -d "${TMPDIR:-/tmp}/piecesplit-corpus.XXXXXX")
work=$(mktemp -d /dev/shm/piecesplit-compare.XXXXXX)
trap 'rm -rf "$corpus" "$work"' EXIT

bash "$repo/fuzz/make-seeds.sh" "$corpus/seeds"
for seed in "$corpus"/seeds/fuzz_container/*; do cp "$seed" "$corpus/seed-$(basename "$seed").bin"; done
python3 - "$corpus" <<'EOF'
import os, random, struct, sys
out = sys.argv[1]
def container(sizes, data):
    return (struct.pack('<H', len(sizes) & 0xFFFF)
            + b''.join(struct.pack('<H', size & 0xFFFF) for size in sizes) + data)
def pattern(length, first=0):
    return bytes((first + i) & 0xFF for i in range(length))
fixed = {
    'whole': container([3, 0, 2], b'abcde'),
    'trailing': container([1], b'a-and-more'),
    'empty-table': container([], b''),
    'empty-table-trailing': container([], b'12345'),
    'empty-file': b'',
    'half-count': b'\x01',
    'sizes-cut-short': struct.pack('<HH', 3, 1),
    'size-above-32767': container([1, 0x8000], b'ab'),
    'count-8000': struct.pack('<H', 0x8000) + bytes(8),
    'count-ffff': struct.pack('<H', 0xFFFF),
    'first-piece-cut-short': container([5], b'ab'),
    'last-piece-cut-short': container([2, 32767, 9], b'ab' + pattern(32767, 3) + b'1234'),
    'cut-at-a-piece-edge': container([4, 4], b'abcd'),
    'empty-pieces-cut-short': container([0, 0, 3, 0], b'x'),
    'far-after': container([5], b'12345' + b't' * 300000),
    'ten-large': container([32767] * 10, pattern(327670, 3)),
    'ten-large-cut-short': container([32767] * 10, pattern(300000, 3)),
    'ten-large-after': container([32767] * 10, pattern(327670, 3) + b'x' * 70000),
    '32767-small': container([100] * 32767, pattern(3276700)),
    '32767-empty': container([0] * 32767, b''),
    '32767-empty-after': container([0] * 32767, b'z'),
    '32767-sizes-cut-short': container([1] * 32767, b'')[:40000],
    '32767-data-missing': container([1] * 32767, b''),
}
for name, data in fixed.items():
    open(os.path.join(out, name + '.bin'), 'wb').write(data)
chance = random.Random(39)
for n in range(60):
    count = chance.choice([0, 1, 2, 5, 40, 300, 3000, 20000, 32767])
    sizes = [0 if chance.random() < 0.3 else
             chance.randrange(0, 32768 if chance.random() < 0.5 else 50) for _ in range(count)]
    total = sum(sizes)
    length = chance.choice([total, chance.randrange(total + 1), total + chance.randrange(1, 200000)])
    data = container(sizes, pattern(length, n))
    if chance.random() < 0.1:
        data = data[:chance.randrange(len(data) + 1)]  # cut anywhere, the header too
    if chance.random() < 0.05 and count:
        at = 2 + 2 * chance.randrange(count)  # a size with the top bit set
        data = data[:at] + b'\x00\x90' + data[at + 2:]
    open(os.path.join(out, 'random-%02d.bin' % n), 'wb').write(data)
EOF

compared=0
differences=0
for file in "$corpus"/*.bin; do
  for beside in alone piece-file; do
    for which in old new; do
      rm -rf "${work:?}/$which" && mkdir "$work/$which"
      cp "$file" "$work/$which/c.bin"
      [ "$beside" = alone ] || echo old >"$work/$which/c_02.bin"
      program=$old
      [ "$which" = new ] && program=$new
      status=0
      (cd "$work/$which" && "$@" "$program" c.bin >"$work/$which.out" 2>"$work/$which.err") ||
        status=$?
      echo "$status" >"$work/$which.status"
    done
    compared=$((compared + 1))
    for part in out err status; do
      if ! cmp -s "$work/old.$part" "$work/new.$part"; then
        differences=$((differences + 1))
        echo "differs: $(basename "$file") ($beside): $part"
        diff <(head -c 2000 "$work/old.$part") <(head -c 2000 "$work/new.$part") | head -10 || true
      fi
    done
  done
done
echo "$compared listings compared, $differences differences"
[ "$differences" = 0 ]
