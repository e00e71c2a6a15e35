#!/usr/bin/env bash
# Writes the sample container sample/pack.bin: three small text pieces.
# The bytes are fixed, so running it again gives the same file.
set -euo pipefail
cd "$(dirname "$0")/.."

pieces=("Hello from piece one.
" "" "Piece three: the last one.
")
le16() { printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $(($1 >> 8)))"; }

{
  le16 ${#pieces[@]}
  for piece in "${pieces[@]}"; do le16 ${#piece}; done
  for piece in "${pieces[@]}"; do printf '%s' "$piece"; done
} > sample/pack.bin
