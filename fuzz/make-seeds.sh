#!/usr/bin/env bash
# Writes a small seed corpus for each fuzz target into DIR (default
# build/fuzz/seeds): fixed bytes, so the corpus is the same every time.
set -euo pipefail
out=${1:-"$(dirname "$0")/../build/fuzz/seeds"}
mkdir -p "$out/fuzz_container" "$out/fuzz_piece_path"

seed() { printf "$2" > "$out/$1"; }
# Containers: count, sizes, data.
seed fuzz_container/empty ''
seed fuzz_container/one-byte '\003'
seed fuzz_container/none '\000\000'
seed fuzz_container/three '\003\000\005\000\000\000\002\000abcdefg'
seed fuzz_container/cut '\002\000\012\000\010\000AAAAAAAAAABBB'
seed fuzz_container/trailing '\001\000\001\000xyz'
seed fuzz_container/negative-count '\377\377\000\000'
seed fuzz_container/negative-size '\002\000\001\000\000\200a'
seed fuzz_container/half-size '\002\000\001\000\001'
# Paths: code page selector (0 single-byte, 1 code page 932, 2 UTF-8), two bytes of piece number, path.
seed fuzz_piece_path/plain '\000\001\000C:\\data\\pack.bin'
seed fuzz_piece_path/dots '\000\143\000..profile'
seed fuzz_piece_path/unc '\000\144\000\\\\server\\share\\dir\\pack.bin'
seed fuzz_piece_path/cp932 '\001\002\000\225\\.bin'
seed fuzz_piece_path/cp932-colon '\001\002\000\201:x'
seed fuzz_piece_path/cp932-lone-lead '\001\002\000a\201'
seed fuzz_piece_path/utf8 '\002\377\177d\303\251j\303\240/r\303\251sum\303\251.txt'
seed fuzz_piece_path/long "\\000\\001\\000$(printf 'n%.0s' {1..300})"
