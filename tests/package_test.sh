#!/usr/bin/env bash
# Builds the release packages of a build tree and checks what they hold.
#   package_test.sh linux BUILD_DIR VERSION SOURCE_DIR DEB_ARCH EMULATOR PROCESSOR KIND
#                                                       - cmake --install, the .deb (lintian,
#                                                         hardening-check) and the .tar.gz
#   package_test.sh windows BUILD_DIR VERSION           - the .zip and the exe's version resource
#   package_test.sh man BUILD_DIR                       - the man page renders without warnings
set -euo pipefail
mode=$1
build=$2
version=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }
# Tags only a real maintainer and a real home page can clear.
lintian_allowed=""
holds() {  # holds LISTING NAME...: every name is a line of the listing
  local listing=$1
  shift
  for name in "$@"; do grep -qxF "$name" "$listing" || fail "missing $name in $(basename "$listing")"; done
}

case $mode in
  linux)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    for file in bin/piecesplit bin/piecelist bin/piecepack share/man/man1/piecesplit.1.gz \
      share/man/man1/piecelist.1.gz share/man/man1/piecepack.1.gz share/doc/piecesplit/README.md \
      share/doc/piecesplit/copyright share/doc/piecesplit/changelog.gz; do
      [ -f "$scratch/prefix/$file" ] || fail "cmake --install did not install $file"
    done
    (cd "$build" && cpack -G "DEB;TGZ" -B "$scratch/out" >/dev/null)
    deb=$scratch/out/piecesplit_${version}_${5:?Debian architecture}.deb
    processor=${7:?processor}
    top=piecesplit-${version}-Linux-$processor
    tgz=$scratch/out/$top.tar.gz
    [ -f "$deb" ] || fail "no $(basename "$deb")"
    [ -f "$tgz" ] || fail "no $(basename "$tgz")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is not $version"
    dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/deb.txt"
    holds "$scratch/deb.txt" ./usr/bin/piecesplit ./usr/bin/piecelist ./usr/bin/piecepack \
      ./usr/share/man/man1/piecesplit.1.gz ./usr/share/man/man1/piecelist.1.gz \
      ./usr/share/man/man1/piecepack.1.gz \
      ./usr/share/doc/piecesplit/README.md ./usr/share/doc/piecesplit/copyright \
      ./usr/share/doc/piecesplit/changelog.gz
    dpkg-deb -f "$deb" Description | grep -q piecepack || fail "the .deb's description leaves out piecepack"
    # What a distribution asks of a package and its binaries; for a release
    # build of this machine's own architecture (a cross build's exes are
    # static, a sanitizer build's are no release).
    if [ "$5" = "$(dpkg --print-architecture)" ] && [ -z "${6:-}" ] && [ "${8:-}" = release ]; then
      if command -v lintian >/dev/null && command -v hardening-check >/dev/null; then
        lintian --fail-on error,warning --suppress-tags "$lintian_allowed" "$deb" ||
          fail "lintian rejects $(basename "$deb")"
        dpkg-deb -x "$deb" "$scratch/deb"
        # Control-flow protection is compiled in, but the static C++ runtime
        # Debian ships has none, so the linked exe cannot claim it.
        for tool in piecesplit piecelist piecepack; do
          hardening-check --nocfprotection "$scratch/deb/usr/bin/$tool" >"$scratch/hardening.txt" ||
            fail "hardening-check: $(cat "$scratch/hardening.txt")"
        done
      else
        [ "${CI:-}" != true ] || fail "lintian and hardening-check (devscripts) are needed"
        echo "package_test: skipping lintian and hardening-check: not installed"
      fi
    fi
    tar -tzf "$tgz" >"$scratch/tgz.txt"
    holds "$scratch/tgz.txt" "$top/bin/piecesplit" "$top/bin/piecelist" "$top/bin/piecepack" \
      "$top/share/man/man1/piecesplit.1.gz" "$top/share/man/man1/piecelist.1.gz" \
      "$top/share/doc/piecesplit/copyright"
    for tool in piecesplit piecelist piecepack; do
      gzip -dc "$scratch/prefix/share/man/man1/$tool.1.gz" | grep -q "piecesplit $version" ||
        fail "the $tool man page does not carry version $version"
    done
    # The packaged tools work: they list and split the sample container.
    tar -xzf "$tgz" -C "$scratch"
    cp "${4:?source dir}/sample/pack.bin" "$scratch/"
    run=${6:-}  # the emulator of a cross build, if any
    $run "$scratch/$top/bin/piecelist" "$scratch/pack.bin" >"$scratch/list.txt"
    grep -q "^3 pieces" "$scratch/list.txt" || fail "the packaged piecelist did not list the sample"
    $run "$scratch/$top/bin/piecesplit" "$scratch/pack.bin"
    [ -f "$scratch/pack_03.bin" ] || fail "the packaged tool did not split the sample"
    rm "$scratch/pack.bin"
    $run "$scratch/$top/bin/piecepack" "$scratch/pack.bin"
    cmp -s "$scratch/pack.bin" "$4/sample/pack.bin" || fail "the packaged piecepack did not pack the sample back"
    ;;
  windows)
    (cd "$build" && cpack -G ZIP -B "$scratch/out" >/dev/null)
    zip=$scratch/out/piecesplit-${version}-win64.zip
    [ -f "$zip" ] || fail "no $(basename "$zip")"
    zipinfo -1 "$zip" >"$scratch/zip.txt"
    top=piecesplit-$version-win64
    holds "$scratch/zip.txt" "$top/piecesplit.exe" "$top/piecesplit.txt" "$top/piecelist.exe" \
      "$top/piecelist.txt" "$top/piecepack.exe" "$top/piecepack.txt" "$top/README.md" \
      "$top/LICENSE.txt" "$top/README.txt" "$top/winpthreads-LICENSE.txt"
    unzip -q "$zip" -d "$scratch"
    grep -q "^Copyright (c) 2011-2016 mingw-w64 project" "$scratch/$top/winpthreads-LICENSE.txt" ||
      fail "winpthreads-LICENSE.txt lacks the winpthreads notice"
    grep -q "double-click" -i "$scratch/$top/README.txt" || fail "README.txt is not the Windows one"
    for text in piecesplit.txt piecelist.txt piecepack.txt README.md LICENSE.txt README.txt \
      winpthreads-LICENSE.txt; do
      # Every line ends with CR LF, as Notepad reads it.
      if tr -d '\r' <"$scratch/$top/$text" | cmp -s - "$scratch/$top/$text"; then
        fail "$text has no CR LF line ends"
      fi
      if grep -q $'[^\r]$' "$scratch/$top/$text"; then fail "$text has a line without CR"; fi
    done
    for tool in piecesplit piecelist piecepack; do
      # ASLR (high entropy) and DEP.
      x86_64-w64-mingw32-objdump -p "$scratch/$top/$tool.exe" >"$scratch/pe.txt" ||
        fail "objdump cannot read $tool.exe"
      for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" "$scratch/pe.txt" || fail "$tool.exe lacks $flag"
      done
      # An application manifest (resource type 24) that makes it long-path aware.
      sed -n '/The .rsrc Resource Directory/,/Resources start/p' "$scratch/pe.txt" |
        grep -q "^0[0-9a-f]*   Entry: ID: 0x000018," || fail "$tool.exe has no application manifest"
      grep -qF '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
        "$scratch/$top/$tool.exe" || fail "$tool.exe's manifest does not make it long-path aware"
    done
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
