#!/usr/bin/env bash
# Builds the release packages of a build tree and checks what they hold.
#   package_test.sh linux BUILD_DIR VERSION SOURCE_DIR DEB_ARCH [EMULATOR]
#                                                       - cmake --install, the .deb and the .tar.gz
#   package_test.sh windows BUILD_DIR VERSION           - the .zip and the exe's version resource
#   package_test.sh man BUILD_DIR                       - the man page renders without warnings
set -euo pipefail
mode=$1
build=$2
version=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }
holds() {  # holds LISTING NAME...: every name is a line of the listing
  local listing=$1
  shift
  for name in "$@"; do grep -qxF "$name" "$listing" || fail "missing $name in $(basename "$listing")"; done
}

case $mode in
  linux)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    for file in bin/piecesplit bin/piecelist bin/piecepack share/man/man1/piecesplit.1 \
      share/man/man1/piecelist.1 share/man/man1/piecepack.1 share/doc/piecesplit/README.md; do
      [ -f "$scratch/prefix/$file" ] || fail "cmake --install did not install $file"
    done
    (cd "$build" && cpack -G "DEB;TGZ" -B "$scratch/out" >/dev/null)
    deb=$scratch/out/piecesplit_${version}_${5:?Debian architecture}.deb
    tgz=$scratch/out/piecesplit-${version}-Linux.tar.gz
    [ -f "$deb" ] || fail "no $(basename "$deb")"
    [ -f "$tgz" ] || fail "no $(basename "$tgz")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is not $version"
    dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/deb.txt"
    holds "$scratch/deb.txt" ./usr/bin/piecesplit ./usr/bin/piecelist ./usr/bin/piecepack \
      ./usr/share/man/man1/piecesplit.1 ./usr/share/man/man1/piecelist.1 \
      ./usr/share/man/man1/piecepack.1 \
      ./usr/share/doc/piecesplit/README.md
    tar -tzf "$tgz" >"$scratch/tgz.txt"
    holds "$scratch/tgz.txt" "piecesplit-$version-Linux/bin/piecesplit" \
      "piecesplit-$version-Linux/bin/piecelist" \
      "piecesplit-$version-Linux/bin/piecepack" \
      "piecesplit-$version-Linux/share/man/man1/piecesplit.1" \
      "piecesplit-$version-Linux/share/man/man1/piecelist.1"
    grep -q "piecesplit $version" "$scratch/prefix/share/man/man1/piecesplit.1" ||
      fail "the man page does not carry version $version"
    # The packaged tools work: they list and split the sample container.
    tar -xzf "$tgz" -C "$scratch"
    cp "${4:?source dir}/sample/pack.bin" "$scratch/"
    run=${6:-}  # the emulator of a cross build, if any
    $run "$scratch/piecesplit-$version-Linux/bin/piecelist" "$scratch/pack.bin" >"$scratch/list.txt"
    grep -q "^3 pieces" "$scratch/list.txt" || fail "the packaged piecelist did not list the sample"
    $run "$scratch/piecesplit-$version-Linux/bin/piecesplit" "$scratch/pack.bin"
    [ -f "$scratch/pack_03.bin" ] || fail "the packaged tool did not split the sample"
    rm "$scratch/pack.bin"
    $run "$scratch/piecesplit-$version-Linux/bin/piecepack" "$scratch/pack.bin"
    cmp -s "$scratch/pack.bin" "$4/sample/pack.bin" || fail "the packaged piecepack did not pack the sample back"
    ;;
  windows)
    (cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
    zip=$scratch/out/piecesplit-${version}-win64.zip
    [ -f "$zip" ] || fail "no $(basename "$zip")"
    zipinfo -1 "$zip" >"$scratch/zip.txt"
    top=piecesplit-$version-win64
    holds "$scratch/zip.txt" "$top/piecesplit.exe" "$top/piecesplit.txt" "$top/piecelist.exe" \
      "$top/piecelist.txt" "$top/piecepack.exe" "$top/piecepack.txt" "$top/README.md"
    unzip -q "$zip" -d "$scratch"
    for tool in piecesplit piecelist piecepack; do
      upper=$(echo "$tool" | tr a-z A-Z)
      grep -q "^$upper(1)" "$scratch/$top/$tool.txt" || fail "$tool.txt is no man page"
      if grep -q $'\b' "$scratch/$top/$tool.txt"; then fail "$tool.txt has overstrikes"; fi
      strings -el "$scratch/$top/$tool.exe" >"$scratch/strings.txt"
      grep -A1 -xF FileVersion "$scratch/strings.txt" | grep -qxF "$version" ||
        fail "$tool.exe's FileVersion is not $version"
      grep -A1 -xF ProductVersion "$scratch/strings.txt" | grep -qxF "$version" ||
        fail "$tool.exe's ProductVersion is not $version"
      grep -A1 -xF OriginalFilename "$scratch/strings.txt" | grep -qxF "$tool.exe" ||
        fail "$tool.exe's OriginalFilename is not $tool.exe"
      grep -A1 -xF FileDescription "$scratch/strings.txt" | grep -q . ||
        fail "$tool.exe has no FileDescription"
    done
    ;;
  man)
    if ! command -v man >/dev/null; then
      [ "${CI:-}" != true ] || fail "man (man-db) is needed"
      echo "package_test: skipping: man-db is not installed"
      exit 0
    fi
    for tool in piecesplit piecelist piecepack; do
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$build/$tool.1" 2>&1 >"$scratch/page.txt")
      [ -z "$warnings" ] || fail "man -l $tool.1 warns: $warnings"
      tr -s ' \n' '  ' <"$scratch/page.txt" >"$scratch/flat.txt"
      for text in SYNOPSIS "EXIT STATUS" DIAGNOSTICS EXAMPLES "Abnormal program termination"; do
        grep -qF "$text" "$scratch/flat.txt" || fail "the rendered $tool page lacks $text"
      done
    done
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "package_test: $mode: ok"
