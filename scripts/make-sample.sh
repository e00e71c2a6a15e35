#!/usr/bin/env bash
# Writes the sample container sample/pack.bin: three small text pieces,
# packed by piecepack. The pieces' bytes and their time are fixed, so running
# it again gives the same file. Builds the tools preset (no GoogleTest).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tools >/dev/null
cmake --build --preset tools --target piecepack >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'Hello from piece one.\n' >"$scratch/1"
printf '' >"$scratch/2"
printf 'Piece three: the last one.\n' >"$scratch/3"
touch -d '2026-12-01 12:00:00 UTC' "$scratch/1" "$scratch/2" "$scratch/3"
build/tools/piecepack "$scratch/pack.bin" "$scratch/1" "$scratch/2" "$scratch/3"
cp "$scratch/pack.bin" sample/pack.bin
