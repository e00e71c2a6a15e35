#!/usr/bin/env bash
# Builds the tools, lists the sample container and splits it in a scratch
# directory, then shows the pieces it made.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target piecesplit piecelist >/dev/null

scratch=$(mktemp -d)
cp sample/pack.bin "$scratch/"
build/default/piecelist "$scratch/pack.bin"
status=0
build/default/piecesplit "$scratch/pack.bin" || status=$?
echo "piecesplit $scratch/pack.bin: exit status $status"
cd "$scratch"
ls -l --time-style=full-iso
for piece in pack_*.bin; do
  echo "== $piece ($(wc -c <"$piece") bytes)"
  cat "$piece"
done
