#!/usr/bin/env bash
# Measures piecesplit against the system-call floor and the tools a user
# would otherwise reach for, on tmpfs, and prints the figures:
#   - wall time (median of RUNS runs, hyperfine) of piecesplit on 32767
#     pieces of 1000 bytes, tar -xf of the same 32767 files, split -b 1000
#     -a 5 of the same data region, and the floor: a bare loop of open,
#     write, set-time and close (bench/floor.c); their ratios;
#   - a re-run over existing pieces (every piece already there, as after a
#     first run), on tmpfs and on the disk (DISK_DIR, default /var/tmp):
#     piecesplit against the floor loop overwriting in place and against
#     the floor loop emptying each piece first (O_TRUNC);
#   - system calls per piece (strace -c -f), for 1000-byte and empty pieces,
#     and for the re-run;
#   - peak resident memory (/usr/bin/time -v) for 32767 empty pieces and for
#     32767 pieces of 32767 bytes (about 1 GiB);
#   - piecelist on 32767 pieces of 100 bytes and on that 1 GiB container,
#     in a directory that holds the container alone, side by side, against
#     the floor of a listing that reads the container through and stats
#     every piece path (bench/floor.c "list", the way piecelist worked
#     before it read the directory), the floor of one reading of the header
#     and of the directory ("scan"), and cat of the 1 GiB into /dev/null;
#     its peak resident memory, system calls per piece, and the reads it
#     makes on the container (strace -P): how many, and their bytes; the
#     same reads of piecelist.exe under Wine where mingw-w64 and Wine are
#     installed (a Wine prefix of the run's own);
#   - piecepack of 32767 pieces of 1000 bytes against tar -cf and cat of the
#     same files, and of the 1 GiB of pieces against cat; its peak resident
#     memory and its system calls per piece;
#   - many containers (2000 of 20 pieces) split by find | xargs, one process
#     per container, one at a time and nproc at once: containers per second.
#   - with BEFORE=DIR (a build directory of the tools before a change), each
#     tool before and after, side by side, on the shapes above, and the
#     reads of the container by piecelist before and after.
# Needs hyperfine, strace, time, jq, bc (Debian packages), cc and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-15}
root=${BENCH_DIR:-/dev/shm}/piecesplit-bench.$$
disk=${DISK_DIR:-/var/tmp}/piecesplit-bench.$$
wine=/usr/lib/wine/wine64
# Wine's server for this run's own prefix, if it made one, ends before the prefix goes.
wine_prefix=
finish() {
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  fi
  rm -rf "$root" "$disk"
}
trap finish EXIT

cmake --preset default >/dev/null
cmake --build --preset default --target piecesplit piecelist piecepack >/dev/null
tool=$PWD/build/default/piecesplit
lister=$PWD/build/default/piecelist
packer=$PWD/build/default/piecepack
windows_lister=$PWD/build/windows/piecelist.exe
mkdir -p "$root/src"
cc -O2 -o "$root/floor" bench/floor.c
cd "$root"

echo "== inputs (in $root): piece files, packed by piecepack"
python3 "$OLDPWD/bench/make_pieces.py" src/k 32767 1000 --data src/data
python3 "$OLDPWD/bench/make_pieces.py" src/e 32767 0
python3 "$OLDPWD/bench/make_pieces.py" src/g 32767 32767
python3 "$OLDPWD/bench/make_pieces.py" src/t 32767 100
for set in k e g t; do
  "$packer" "src/$set/c.bin" && mv "src/$set/c.bin" "src/$set.bin"
done
mkdir tar-in && cp src/k.bin tar-in/ && "$tool" tar-in/k.bin && rm tar-in/k.bin
tar -cf src/k.tar -C tar-in . && rm -rf tar-in
ls -l src

fresh() { rm -rf "$root/run" && mkdir "$root/run" && cp "$root/src/$1" "$root/run/"; }
# The reads a run makes on the file CONTAINER (strace -P, its children too):
# how many, and the bytes they got.
container_reads() {  # CONTAINER COMMAND...
  local container=$1
  shift
  strace -f -qq -P "$container" -e trace=read,pread64 -o reads.txt "$@" >/dev/null 2>&1 || true
  awk '/(read|pread64)\(|<\.\.\. (read|pread64) resumed>/ && $(NF - 1) == "=" {
         n++; bytes += $NF }
       END { printf "%d reads, %d bytes", n, bytes }' reads.txt
}
export -f fresh
export root

echo "== wall time, 32767 pieces of 1000 bytes (median of $runs runs)"
hyperfine --shell bash --style basic --warmup 2 --runs "$runs" --export-json times.json \
  -n piecesplit --prepare "fresh k.bin" "$tool run/k.bin" \
  -n tar --prepare "fresh k.tar" "tar -xf run/k.tar -C run" \
  -n split --prepare "fresh data" "split -b 1000 -a 5 run/data run/x" \
  -n floor --prepare "fresh k.bin" "$root/floor run/k.bin 32767 1000" \
  -n 'piecesplit, empty pieces' --prepare "fresh e.bin" "$tool run/e.bin" \
  >hyperfine.log
median() { jq -r ".results[] | select(.command == \"$1\") | .median" times.json; }
tool_time=$(median piecesplit)
tar_time=$(median tar)
split_time=$(median split)
floor_time=$(median floor)
empty_time=$(median 'piecesplit, empty pieces')
printf '  %-26s %8.1f ms\n' piecesplit "$(echo "$tool_time * 1000" | bc -l)" \
  'tar -xf' "$(echo "$tar_time * 1000" | bc -l)" \
  'split -b 1000 -a 5' "$(echo "$split_time * 1000" | bc -l)" \
  'floor (bench/floor.c)' "$(echo "$floor_time * 1000" | bc -l)" \
  'piecesplit, empty pieces' "$(echo "$empty_time * 1000" | bc -l)"
printf '  piecesplit/tar   = %.2f (target <= 0.55)\n' "$(echo "$tool_time / $tar_time" | bc -l)"
printf '  piecesplit/split = %.2f (target <= 1.20)\n' "$(echo "$tool_time / $split_time" | bc -l)"
printf '  piecesplit/floor = %.2f\n' "$(echo "$tool_time / $floor_time" | bc -l)"
printf '  floor/tar        = %.2f\n' "$(echo "$floor_time / $tar_time" | bc -l)"

# A re-run: the pieces of a first run are there. Each command runs in
# DIR/run, made afresh with the container split once, outside the timing.
rerun_setup() {  # DIR FIRST-RUN...
  local dir=$1
  shift
  rm -rf "$dir/run" && mkdir "$dir/run" && cp "$root/src/k.bin" "$dir/run/" && "$@" "$dir/run/k.bin"
}
export -f rerun_setup
export tool
rerun_times() {  # DIR LABEL FILE
  hyperfine --shell bash --style basic --warmup 1 --runs "$runs" --export-json "$3" \
    -n piecesplit --prepare "rerun_setup $1 $tool" "$tool $1/run/k.bin" \
    -n 'floor, in place' --prepare "rerun_setup $1 $root/floor-first" \
    "$root/floor $1/run/k.bin 32767 1000 inplace" \
    -n 'floor, emptying first' --prepare "rerun_setup $1 $root/floor-first" \
    "$root/floor $1/run/k.bin 32767 1000" \
    >>hyperfine.log
  for name in piecesplit 'floor, in place' 'floor, emptying first'; do
    printf '  %-10s %-24s %8.1f ms\n' "$2" "$name" \
      "$(jq -r ".results[] | select(.command == \"$name\") | .median * 1000" "$3")"
  done
}
# The floor names its pieces its own way: its first run is its own.
printf '#!/bin/sh\nexec %s "$1" 32767 1000\n' "$root/floor" >"$root/floor-first"
chmod +x "$root/floor-first"
echo "== re-run over 32767 existing pieces of 1000 bytes (median of $runs runs)"
rerun_times "$root" tmpfs rerun-tmpfs.json
mkdir -p "$disk"
rerun_times "$disk" "$(stat -f -c %T "$disk")" rerun-disk.json

# System calls of a run, less those of a run on an empty table (start-up and exit).
calls() {
  fresh "$1"
  [ "${2:-}" = rerun ] && "$tool" "run/$1"
  strace -c -f -o strace.txt "$tool" "run/$1"
  awk '$NF == "total" { print $4 }' strace.txt
}
printf '\0\0' >src/z.bin  # no piece: piecepack makes none such
base=$(calls z.bin)
echo "== system calls per piece (strace -c -f, less the $base of a run with no piece)"
for input in k.bin:1000-byte e.bin:empty k.bin:re-run; do
  total=$(calls "${input%%:*}" "$([ "${input#*:}" = re-run ] && echo rerun)")
  reads=$(awk '$NF == "read" { print $4 }' strace.txt)
  printf '  %-8s pieces: %.3f per piece in all, %.3f less the container reads (target <= %s)\n' \
    "${input#*:}" "$(echo "($total - $base) / 32767" | bc -l)" \
    "$(echo "($total - $base - ${reads:-0}) / 32767" | bc -l)" \
    "$(case "${input#*:}" in empty) echo 3 ;; re-run) echo "none; floor in place is 4" ;; *) echo 4 ;; esac)"
  sed -n '3,10p' strace.txt | awk '$4 >= 32767 { printf "    %-10s %6d\n", $NF, $4 }'
done
fresh k.bin
strace -e trace=openat,read -o reads.txt "$tool" run/k.bin
awk '/openat.*run\/k.bin/ { fd = $NF } fd != "" && $0 ~ "^read\\(" fd "," {
       n++; split($0, a, ", "); asked = a[3] + 0 }
     END { printf "  container: %d reads of %d bytes\n", n, asked }' reads.txt

echo "== peak resident memory (/usr/bin/time -v)"
for input in e.bin:"32767 empty pieces" g.bin:"32767 pieces of 32767 bytes (1 GiB)"; do
  fresh "${input%%:*}"
  /usr/bin/time -v "$tool" "run/${input%%:*}" 2>time.txt
  printf '  %-38s %6d KiB (target for 1 GiB <= 12288 KiB)\n' "${input#*:}" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)"
done

echo "== piecelist (median of $runs runs): 32767 pieces of 100 bytes, and of 32767 bytes (1 GiB)"
# A fresh directory holds the container alone: every piece would be created.
# The two list the same lines; of a regular file piecelist reads the header
# alone, so the 1 GiB lists as fast as the 100 bytes. The floors: the
# container read in 256 KiB blocks and one stat per piece (a listing that
# reads the data through and looks up every piece path), or the header alone
# and one reading of the directory, a stat only for the piece names in it.
rm -rf run-t run-g && mkdir run-t run-g && cp src/t.bin run-t/ && cp src/g.bin run-g/
hyperfine --shell bash --style basic --warmup 2 --runs "$runs" --export-json list.json \
  -n 'piecelist, 100 B' "$lister run-t/t.bin >/dev/null" \
  -n 'floor, a stat per piece, 100 B' "$root/floor run-t/t.bin 32767 100 list" \
  -n 'floor, one reading, 100 B' "$root/floor run-t/t.bin 32767 100 scan" \
  -n 'piecelist, 1 GiB' "$lister run-g/g.bin >/dev/null" \
  -n 'cat, 1 GiB' "cat run-g/g.bin >/dev/null" \
  -n 'floor, a stat per piece, 1 GiB' "$root/floor run-g/g.bin 32767 32767 list" >>hyperfine.log
list_median() { jq -r ".results[] | select(.command == \"$1\") | .median" list.json; }
for name in 'piecelist, 100 B' 'floor, a stat per piece, 100 B' 'floor, one reading, 100 B' \
  'piecelist, 1 GiB' 'cat, 1 GiB' 'floor, a stat per piece, 1 GiB'; do
  printf '  %-32s %8.1f ms\n' "$name" "$(echo "$(list_median "$name") * 1000" | bc -l)"
done
printf '  100 B: floor (a stat per piece) / piecelist = %.2f (target >= 3), piecelist / floor (one reading) = %.2f\n' \
  "$(echo "$(list_median 'floor, a stat per piece, 100 B') / $(list_median 'piecelist, 100 B')" | bc -l)" \
  "$(echo "$(list_median 'piecelist, 100 B') / $(list_median 'floor, one reading, 100 B')" | bc -l)"
printf '  1 GiB: piecelist 1 GiB / piecelist 100 B = %.2f (target <= 1.10), piecelist / cat = %.2f\n' \
  "$(echo "$(list_median 'piecelist, 1 GiB') / $(list_median 'piecelist, 100 B')" | bc -l)" \
  "$(echo "$(list_median 'piecelist, 1 GiB') / $(list_median 'cat, 1 GiB')" | bc -l)"
for input in run-t/t.bin:"100 B" run-g/g.bin:"1 GiB"; do
  /usr/bin/time -v "$lister" "${input%%:*}" 2>time.txt >/dev/null
  printf '  peak resident memory, %-6s %6d KiB (target <= 12288 KiB)\n' "${input#*:}" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)"
done
for input in run-t/t.bin:"100 B" run-g/g.bin:"1 GiB"; do
  strace -c -f -o strace.txt "$lister" "${input%%:*}" >/dev/null
  printf '  system calls per piece, %-6s %.3f in all, %.3f stat (a piece not there costs none)\n' \
    "${input#*:}" "$(awk '$NF == "total" { print $4 / 32767 }' strace.txt)" \
    "$(awk '$NF ~ /stat/ && $NF !~ /statfs/ { n += $4 } END { print n / 32767 }' strace.txt)"
done
for input in run-t/t.bin:"100 B" run-g/g.bin:"1 GiB"; do
  printf '  reads of the container, %-6s %s (target for 1 GiB <= 196608 bytes)\n' "${input#*:}" \
    "$(container_reads "$root/${input%%:*}" "$lister" "${input%%:*}")"
done
# The same under Wine: the reads Wine makes on the container for piecelist.exe.
if [ -x "$wine" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  (cd "$OLDPWD" && cmake --preset windows >/dev/null &&
    cmake --build --preset windows --target piecelist >/dev/null)
  wine_prefix=$root/wine-prefix
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all
  "$wine" wineboot --init >/dev/null 2>&1
  for input in run-t/t.bin:"100 B" run-g/g.bin:"1 GiB"; do
    printf '  piecelist.exe under Wine, reads of the container, %-6s %s\n' "${input#*:}" \
      "$(container_reads "$root/${input%%:*}" setarch -R "$wine" "$windows_lister" "${input%%:*}")"
  done
fi

echo "== piecepack (median of $runs runs)"
hyperfine --shell bash --style basic --warmup 2 --runs "$runs" --export-json pack.json \
  -n 'piecepack, 32767 x 1000 bytes' --prepare "rm -f src/k/c.bin out" "$packer src/k/c.bin" \
  -n 'tar -cf, the same files' --prepare "rm -f src/k/c.bin out" "tar -cf out -C src/k ." \
  -n 'cat, the same files' --prepare "rm -f src/k/c.bin out" "cat src/k/c_*.bin >out" \
  -n 'piecepack, 1 GiB' --prepare "rm -f src/g/c.bin out" "$packer src/g/c.bin" \
  -n 'cat, 1 GiB' --prepare "rm -f src/g/c.bin out" "cat src/g/c_*.bin >out" >>hyperfine.log
pack_median() { jq -r ".results[] | select(.command == \"$1\") | .median" pack.json; }
for name in 'piecepack, 32767 x 1000 bytes' 'tar -cf, the same files' 'cat, the same files' \
  'piecepack, 1 GiB' 'cat, 1 GiB'; do
  printf '  %-30s %8.1f ms\n' "$name" "$(echo "$(pack_median "$name") * 1000" | bc -l)"
done
printf '  piecepack/tar = %.2f (target <= 1.00), piecepack/cat = %.2f; 1 GiB: piecepack/cat = %.2f (target <= 1.15)\n' \
  "$(echo "$(pack_median 'piecepack, 32767 x 1000 bytes') / $(pack_median 'tar -cf, the same files')" | bc -l)" \
  "$(echo "$(pack_median 'piecepack, 32767 x 1000 bytes') / $(pack_median 'cat, the same files')" | bc -l)" \
  "$(echo "$(pack_median 'piecepack, 1 GiB') / $(pack_median 'cat, 1 GiB')" | bc -l)"
rm -f src/g/c.bin
/usr/bin/time -v "$packer" src/g/c.bin 2>time.txt
printf '  peak resident memory, 1 GiB %6d KiB (target <= 12288 KiB)\n' \
  "$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)"
rm -f src/k/c.bin
strace -c -f -o strace.txt "$packer" src/k/c.bin
printf '  system calls per piece: %.3f in all (target <= 4 plus the large writes)\n' \
  "$(awk '$NF == "total" { print $4 / 32767 }' strace.txt)"
sed -n '3,8p' strace.txt | awk '{ printf "    %-12s %6d\n", $NF, $4 }'

echo "== many containers: 2000 of 20 pieces of 1000 bytes, one process each"
rm -rf many && mkdir -p many/src
python3 "$OLDPWD/bench/make_pieces.py" many/src/m 20 1000
"$packer" many/src/m/c.bin
for i in $(seq 1 2000); do
  mkdir -p "many/src/d$((i % 40))" && cp many/src/m/c.bin "many/src/d$((i % 40))/c$i.bin"
done
rm -rf many/src/m
many() { rm -rf "$root/many/run" && cp -r "$root/many/src" "$root/many/run"; }
export -f many
hyperfine --shell bash --style basic --warmup 1 --runs 5 --export-json many.json \
  -n 'one at a time' --prepare many \
  "find $root/many/run -name '*.bin' -print0 | xargs -0 -n1 $tool" \
  -n "nproc ($(nproc)) at once" --prepare many \
  "find $root/many/run -name '*.bin' -print0 | xargs -0 -n1 -P$(nproc) $tool" >>hyperfine.log
for name in 'one at a time' "nproc ($(nproc)) at once"; do
  median=$(jq -r ".results[] | select(.command == \"$name\") | .median" many.json)
  printf '  %-22s %8.1f ms, %6.0f containers/s\n' "$name" "$(echo "$median * 1000" | bc -l)" \
    "$(echo "2000 / $median" | bc -l)"
done

# Before and after a change: BEFORE names a build directory of the tools as
# they were (its piecesplit, piecelist and piecepack), timed side by side
# with these on the same inputs.
if [ -n "${BEFORE:-}" ]; then
  before=$(cd "$OLDPWD" && realpath "$BEFORE")
  echo "== before ($before) and after, side by side (median of $runs runs)"
  pairs=()
  pair() {  # LABEL PREPARE COMMAND-AFTER-THE-TOOL (the tool's name is substituted)
    for when in before after; do
      local dir=$before
      [ "$when" = after ] && dir=$(dirname "$tool")
      pairs+=(-n "$1, $when" --prepare "$2" "$dir/${3}")
    done
  }
  pair 'piecesplit, 32767 x 1000 B' "fresh k.bin" "piecesplit run/k.bin"
  pair 'piecesplit, re-run' "rerun_setup $root $tool" "piecesplit run/k.bin"
  pair 'piecepack, 32767 x 1000 B' "rm -f src/k/c.bin" "piecepack src/k/c.bin"
  pair 'piecepack, 1 GiB' "rm -f src/g/c.bin" "piecepack src/g/c.bin"
  pair 'piecelist, 100 B' "true" "piecelist run-t/t.bin >/dev/null"
  pair 'piecelist, 1 GiB' "true" "piecelist run-g/g.bin >/dev/null"
  hyperfine --shell bash --style basic --warmup 2 --runs "$runs" --export-json before.json \
    "${pairs[@]}" >>hyperfine.log
  before_median() { jq -r ".results[] | select(.command == \"$1\") | .median" before.json; }
  for name in 'piecesplit, 32767 x 1000 B' 'piecesplit, re-run' 'piecepack, 32767 x 1000 B' \
    'piecepack, 1 GiB' 'piecelist, 100 B' 'piecelist, 1 GiB'; do
    old=$(before_median "$name, before")
    new=$(before_median "$name, after")
    printf '  %-28s before %8.1f ms, after %8.1f ms, after / before = %.2f%s\n' "$name" \
      "$(echo "$old * 1000" | bc -l)" "$(echo "$new * 1000" | bc -l)" "$(echo "$new / $old" | bc -l)" \
      "$(case "$name" in piecelist*) ;; *) echo " (target <= 1.05)" ;; esac)"
  done
  for when in before after; do
    dir=$before
    [ "$when" = after ] && dir=$(dirname "$tool")
    printf '  piecelist, 1 GiB, %-6s reads of the container: %s\n' "$when" \
      "$(container_reads "$root/run-g/g.bin" "$dir/piecelist" run-g/g.bin)"
  done
  rm -f src/k/c.bin src/g/c.bin
fi
