#!/usr/bin/env bash
# The workflow end to end, on the sample container in a scratch directory:
# list, split, change a piece, pack, list again, with the times shown. Builds
# the three tools first (the tools preset: no tests, no GoogleTest); the
# scratch directory goes when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tools >/dev/null
cmake --build --preset tools >/dev/null
export PATH=$PWD/build/tools:$PATH

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp sample/pack.bin "$scratch/"
cd "$scratch"
# A checkout does not keep file times: give the container an odd second.
touch -d '2024-05-17 10:30:45.6' pack.bin
show() { echo "\$ $*"; "$@"; }
times() { ls -l --time-style=+%Y-%m-%d\ %H:%M:%S "$@" | awk '{ print "  " $6, $7, $5, $8 }'; }

echo "== 1. look inside"
show piecelist pack.bin
echo "== 2. split: every piece gets the container's time, at two-second precision"
times pack.bin
show piecesplit pack.bin
times pack_*.bin
echo "== 3. change a piece"
echo "\$ printf 'a changed second piece\\n' > pack_02.bin"
printf 'a changed second piece\n' >pack_02.bin
times pack_02.bin
echo "== 4. pack: the container gets the latest time of its pieces"
show piecepack pack.bin
times pack.bin
echo "== 5. look again"
show piecelist pack.bin
