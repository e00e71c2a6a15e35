#!/usr/bin/env bash
# Makes the release of the commit checked out: scripts/release.sh [OUT_DIR]
#
# The checkout must be clean (nothing changed, nothing untracked), its commit
# tagged vX.Y.Z, X.Y.Z the version in project() of CMakeLists.txt, and
# NEWS.md's first section "## X.Y.Z". OUT_DIR (a path from the directory
# the script is run in; by default build/release/X.Y.Z of the checkout) then
# gets these files, written over where they are there; nothing else in it is
# touched:
#   piecesplit-X.Y.Z.tar.gz                 the source, by git archive (its
#                                           cmake/source_date holds the
#                                           commit's time, the release's date)
#   piecesplit_X.Y.Z_amd64.deb              the packages, built from that
#   piecesplit-X.Y.Z-Linux-x86_64.tar.gz    source archive (not from the
#   piecesplit-X.Y.Z-win64.zip              checkout) with the tools, portable
#                                           and windows presets
#   SHA256SUMS                              their checksums (sha256sum -c SHA256SUMS)
# The packages of one tag are the same bytes on any machine with the same
# compilers. JOBS sets the build's parallel jobs.
set -euo pipefail
# OUT_DIR as the caller typed it, before the script moves to the checkout.
out=
[ $# -eq 0 ] || out=$(realpath -m -- "$1")
cd "$(dirname "$0")/.."

fail() { echo "release: $*" >&2; exit 1; }

version=$(sed -n 's/^project(piecesplit VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
[ -z "$(git status --porcelain)" ] || fail "the checkout has changes or untracked files: commit them first"
git tag --points-at HEAD | grep -qxF "v$version" ||
  fail "the commit is not tagged v$version (git tag -a v$version -m 'piecesplit $version')"
news=$(sed -n 's/^## \([^ ]*\).*/\1/p' NEWS.md | head -n 1)
[ "$news" = "$version" ] || fail "NEWS.md's first section is '$news', not $version"
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  fail "the .zip needs the mingw-w64 cross compiler (apt install g++-mingw-w64-x86-64-posix)"

out=${out:-$(realpath -m -- "build/release/$version")}
mkdir -p -- "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The source archive: the tree of the tag, dated by its commit (git archive
# gives every entry the commit's time; gzip -n stores no time of its own).
source=piecesplit-$version
git archive --format=tar --prefix="$source/" HEAD | gzip -9n >"$scratch/$source.tar.gz"
tar -xzf "$scratch/$source.tar.gz" -C "$scratch"
made=("$source.tar.gz")

# Each package from its preset, in the unpacked source, under Debian's umask
# (the .deb's ar headers carry the modes of the files cpack writes).
umask 022
for preset in tools portable windows; do
  flags=()
  [ "$preset" != windows ] || flags=(-DPIECESPLIT_TESTS=OFF)
  echo "release: building the $preset packages"
  (cd "$scratch/$source" && cmake --preset "$preset" "${flags[@]}" >/dev/null &&
    cmake --build --preset "$preset" ${JOBS:+--parallel "$JOBS"} >/dev/null &&
    cd "build/$preset" && cpack -B "$scratch/out-$preset" >/dev/null) ||
    fail "the $preset build of $source.tar.gz failed"
  for file in "$scratch/out-$preset"/*; do [ ! -f "$file" ] || made+=("$(basename "$file")"); done
  find "$scratch/out-$preset" -maxdepth 1 -type f -exec mv {} "$scratch/" \;
done

# Into OUT_DIR only once every package is made: the files of this release,
# and the checksums of those alone.
(cd "$scratch" && sha256sum -- "${made[@]}" >SHA256SUMS)
for file in "${made[@]}" SHA256SUMS; do mv -f -- "$scratch/$file" "$out/$file"; done
echo "release: piecesplit $version in $out:"
cat "$out/SHA256SUMS"
