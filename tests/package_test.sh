#!/usr/bin/env bash
# Builds packages and checks what they hold, from outside the build.
#   package_test.sh linux BUILD_DIR VERSION SOURCE_DIR DEB_ARCH EMULATOR PROCESSOR KIND LINK
#       cmake --install, and what a plain cpack makes in the tree: with LINK shared the .deb,
#       static-runtime the .tar.gz, static (the cross builds) both; KIND release or sanitized
#   package_test.sh release SOURCE_DIR VERSION DEB_ARCH PROCESSOR
#       the release packages made twice: as the README says (the tools, portable and windows
#       presets, in this checkout) and as a packager would (no presets, in a copy elsewhere,
#       under another umask, locale and time zone); the two agree byte for byte
#   package_test.sh windows BUILD_DIR VERSION SOURCE_DIR
#       the .zip: its files, its README.txt, the exes' version resource and PE header
#   package_test.sh man BUILD_DIR SOURCE_DIR VERSION
#       the man pages, built and in the source tree, render without warnings
#   package_test.sh distribution SOURCE_DIR VERSION
#       the .deb as a distribution builds it: packaging/debian in a copy, dpkg-buildpackage
#       as an ordinary user (nobody, when run as root), the tests included; lintian on it
#   package_test.sh version SOURCE_DIR
#       a version bump in a copy reaches the exes, the usage line, the changelog, the man
#       pages and the Windows README.txt
#   package_test.sh release-script SOURCE_DIR VERSION
#       scripts/release.sh on a clone of the commit, tagged there: its archives and checksums
# Status 77 (ctest's skip) where a whole mode cannot run here, with the reason.
# Under pipefail a grep -q that stops reading early can fail its pipe (the
# writer gets SIGPIPE): a grep in a pipe reads it all, its output discarded.
set -euo pipefail
mode=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tools="piecesplit piecelist piecepack"

fail() { echo "package_test: $*" >&2; exit 1; }
missing() {  # missing WHAT NEEDS: a failure under CI, a skip with its reason elsewhere
  [ "${CI:-}" != true ] || fail "$1 needs $2"
  echo "package_test: skipping $1: $2 is not installed"
}
skip_mode() {  # skip_mode REASON: this mode cannot run here (ctest's skip)
  echo "package_test: $mode: Skipped"
  echo "$1"
  exit 77
}
# The modes that build packages of their own skip inside the distribution
# build the distribution mode makes: it checks them from outside.
if [ -n "${PIECESPLIT_DISTRIBUTION_BUILD:-}" ]; then
  case $mode in
    release | distribution | version | release-script)
      skip_mode "inside the package test's distribution build, which checks this from outside" ;;
  esac
fi
# A copy of the source tree as an archive of it would be: no history, no
# build trees, the release's date in cmake/source_date (as git archive
# writes it). copy_source SOURCE_DIR COPY EPOCH
copy_source() {
  mkdir -p "$2"
  tar -C "$1" --exclude=./build --exclude=./out --exclude=./.git -cf - . | tar -xf - -C "$2"
  echo "$3" >"$2/cmake/source_date"
}
# The release's date of a source: its last commit's time.
source_epoch() { git -C "$1" log -1 --format=%ct 2>/dev/null || echo 1700000000; }
quietly() {  # quietly COMMAND...: its output only when it fails
  "$@" >"$scratch/log.txt" 2>&1 || { cat "$scratch/log.txt" >&2; fail "failed: $*"; }
}
holds() {  # holds LISTING NAME...: every name is a line of the listing
  local listing=$1
  shift
  for name in "$@"; do grep -qxF "$name" "$listing" || fail "missing $name in $(basename "$listing")"; done
}
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
# Tags only a real maintainer and a real home page can clear.
lintian_allowed=""
# The Debian 12 package of each shared library the exes may need.
declare -A library_package=([libc.so.6]=libc6 [libm.so.6]=libc6 [libgcc_s.so.1]=libgcc-s1
  [libstdc++.so.6]=libstdc++6 [libasan.so.8]=libasan8 [libubsan.so.1]=libubsan1)

check_link() {  # check_link BIN_DIR LINK: the exes use the libraries their link mode says
  for tool in $tools; do
    needed "$1/$tool" >"$scratch/needed.txt"
    case $2 in
      shared) grep -qxF libstdc++.so.6 "$scratch/needed.txt" ||
        fail "$tool does not use the system's libstdc++" ;;
      static-runtime) if grep -qE '^(libstdc\+\+|libgcc_s)\.' "$scratch/needed.txt"; then
        fail "$tool needs $(tr '\n' ' ' <"$scratch/needed.txt"), not the runtime linked in"; fi ;;
      static) [ ! -s "$scratch/needed.txt" ] || fail "the static $tool needs a shared library" ;;
    esac
  done
}

run_packaged() {  # run_packaged BIN_DIR SOURCE_DIR EMULATOR VERSION: the tools answer
  # --version and --help, and list, split and pack the sample
  local bin=$1 work=$scratch/run
  rm -rf "$work"
  mkdir "$work"
  for tool in $tools; do
    [ "$(${3:-} "$bin/$tool" --version)" = "$tool $4" ] || fail "the packaged $tool --version is not '$tool $4'"
    ${3:-} "$bin/$tool" --help >"$work/help.txt" || fail "the packaged $tool --help fails"
    grep -x "usage: $tool .* (piecesplit $4)" "$work/help.txt" >/dev/null ||
      fail "the packaged $tool --help gives no usage line of version $4"
  done
  cp "$2/sample/pack.bin" "$work/"
  ${3:-} "$bin/piecelist" "$work/pack.bin" >"$work/list.txt"
  grep -q "^3 pieces" "$work/list.txt" || fail "the packaged piecelist did not list the sample"
  ${3:-} "$bin/piecesplit" "$work/pack.bin"
  [ -f "$work/pack_03.bin" ] || fail "the packaged tool did not split the sample"
  rm "$work/pack.bin"
  ${3:-} "$bin/piecepack" "$work/pack.bin"
  cmp -s "$work/pack.bin" "$2/sample/pack.bin" || fail "the packaged piecepack did not pack the sample back"
}

check_man_version() {  # check_man_version MAN1_DIR VERSION
  for tool in $tools; do
    gzip -dc "$1/$tool.1.gz" | sed -n 1p | grep -F "\"piecesplit $2\"" >/dev/null ||
      fail "the $tool man page does not carry version $2"
  done
}

# check_deb DEB VERSION SOURCE_DIR EMULATOR KIND LINK
check_deb() {
  local deb=$1 version=$2 arch
  [ -f "$deb" ] || fail "no $(basename "$deb")"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is not $version"
  arch=$(dpkg-deb -f "$deb" Architecture)
  dpkg-deb -c "$deb" | awk '{ print $NF }' >"$scratch/deb.txt"
  holds "$scratch/deb.txt" ./usr/bin/piecesplit ./usr/bin/piecelist ./usr/bin/piecepack \
    ./usr/share/man/man1/piecesplit.1.gz ./usr/share/man/man1/piecelist.1.gz \
    ./usr/share/man/man1/piecepack.1.gz \
    ./usr/share/doc/piecesplit/README.md.gz ./usr/share/doc/piecesplit/copyright \
    ./usr/share/doc/piecesplit/changelog.gz
  dpkg-deb -f "$deb" Description | grep piecepack >/dev/null || fail "the .deb's description leaves out piecepack"
  rm -rf "$scratch/deb"
  dpkg-deb -x "$deb" "$scratch/deb"
  check_link "$scratch/deb/usr/bin" "$6"
  # The dependency line names the package of every library the exes need,
  # and nothing else.
  local depends expected=""
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in $(for tool in $tools; do needed "$scratch/deb/usr/bin/$tool"; done | sort -u); do
    [ -n "${library_package[$library]:-}" ] || fail "the exes need $library, whose package the test does not know"
    expected="$expected ${library_package[$library]}"
  done
  expected=$(echo "$expected" | tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' ')
  [ "$(echo "$depends" | sed 's/ ([^)]*)//g; s/, */\n/g' | sed '/^$/d' | sort -u | tr '\n' ' ')" = "$expected" ] ||
    fail "the .deb depends on '$depends'; its exes need the packages $expected"
  # A release's from the shared libraries' symbols files, each with its version.
  if [ "$5" = release ] && echo "$depends" | tr ',' '\n' | grep -v '(>= ' | grep . >/dev/null; then
    fail "the .deb's dependencies '$depends' are not all versioned"
  fi
  check_man_version "$scratch/deb/usr/share/man/man1" "$version"
  check_changelog "$scratch/deb/usr/share/doc/piecesplit/changelog.gz" "$version"
  run_packaged "$scratch/deb/usr/bin" "$3" "$4" "$version"
  # What a distribution asks of a package and its binaries; for a release
  # build of this machine's own architecture (a cross build's exes are
  # static, a sanitizer build's are no release).
  if [ "$arch" = "$(dpkg --print-architecture)" ] && [ -z "$4" ] && [ "$5" = release ]; then
    if command -v lintian >/dev/null && command -v hardening-check >/dev/null; then
      check_lintian "$deb"
      check_hardening "$scratch/deb/usr/bin"
    else
      missing "lintian and hardening-check" "devscripts and lintian"
    fi
  fi
}

check_lintian() {  # check_lintian DEB: no error or warning, the pedantic tags shown
  lintian -i --pedantic --fail-on error,warning --suppress-tags "$lintian_allowed" "$1" ||
    fail "lintian rejects $(basename "$1")"
}

check_changelog() {  # check_changelog CHANGELOG_GZ VERSION: its first entry is VERSION's
  [ "$(gzip -dc "$1" | sed -n 1p)" = "piecesplit ($2) unstable; urgency=medium" ] ||
    fail "the changelog starts '$(gzip -dc "$1" | sed -n 1p)', not with version $2"
}

check_hardening() {  # check_hardening BIN_DIR
  # Control-flow protection is compiled in, but Debian's start files
  # (Scrt1.o, crti.o) and its static C++ runtime carry none, so no exe linked
  # here can claim it.
  for tool in $tools; do
    hardening-check --nocfprotection "$1/$tool" >"$scratch/hardening.txt" ||
      fail "hardening-check: $(cat "$scratch/hardening.txt")"
  done
}

# check_tgz TGZ TOP SOURCE_DIR EMULATOR LINK VERSION
check_tgz() {
  local tgz=$1 top=$2
  [ -f "$tgz" ] || fail "no $(basename "$tgz")"
  # One folder in prefix layout, and nothing else: a file at its top would
  # land in the prefix it is unpacked into.
  tar -tzf "$tgz" >"$scratch/tgz.txt"
  if grep -v "^$top/" "$scratch/tgz.txt"; then fail "the entries above are outside $top/"; fi
  grep -v '/$' "$scratch/tgz.txt" | sed "s|^$top/||" | sort >"$scratch/tgz-files.txt"
  printf '%s\n' bin/piecesplit bin/piecelist bin/piecepack share/man/man1/piecesplit.1.gz \
    share/man/man1/piecelist.1.gz share/man/man1/piecepack.1.gz share/doc/piecesplit/README.md.gz \
    share/doc/piecesplit/copyright share/doc/piecesplit/changelog.gz | sort >"$scratch/tgz-expected.txt"
  diff "$scratch/tgz-expected.txt" "$scratch/tgz-files.txt" >&2 ||
    fail "$(basename "$tgz") holds other files than the ones expected (above: < missing, > extra)"
  # Unpacked as the README says, into a prefix.
  local prefix=$scratch/tgz-prefix
  rm -rf "$prefix"
  mkdir "$prefix"
  tar -xzf "$tgz" --strip-components=1 -C "$prefix"
  check_link "$prefix/bin" "$5"
  check_man_version "$prefix/share/man/man1" "$6"
  if command -v man >/dev/null; then
    # man finds the pages of a prefix whose bin is on PATH.
    [ "$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w piecesplit)" = "$prefix/share/man/man1/piecesplit.1.gz" ] ||
      fail "man does not find the unpacked piecesplit page through PATH"
  fi
  run_packaged "$prefix/bin" "$3" "$4" "$6"
}

check_zip() {  # check_zip ZIP VERSION SOURCE_DIR
  local zip=$1 version=$2 top=piecesplit-$2-win64 readme
  [ -f "$zip" ] || fail "no $(basename "$zip")"
  # The zip's files, all in one folder: the exes, the sample container and,
  # with CR LF line ends, the texts (the Linux README.md is not among them).
  zipinfo -1 "$zip" | grep -v '/$' | sort >"$scratch/zip.txt"
  printf '%s\n' piecesplit.exe piecesplit.txt piecelist.exe piecelist.txt piecepack.exe \
    piecepack.txt LICENSE.txt README.txt winpthreads-LICENSE.txt sample/pack.bin |
    sed "s|^|$top/|" | sort >"$scratch/zip-expected.txt"
  diff "$scratch/zip-expected.txt" "$scratch/zip.txt" >&2 ||
    fail "$(basename "$zip") holds other files than the ones expected (above: < missing, > extra)"
  rm -rf "${scratch:?}/$top"
  unzip -q "$zip" -d "$scratch"
  grep -q "^Copyright (c) 2011-2016 mingw-w64 project" "$scratch/$top/winpthreads-LICENSE.txt" ||
    fail "winpthreads-LICENSE.txt lacks the winpthreads notice"
  cmp -s "$scratch/$top/sample/pack.bin" "$3/sample/pack.bin" ||
    fail "the zip's sample/pack.bin is not the sample container"
  # README.txt: for Explorer's users, its version, the folder the zip unpacks
  # to, what is replaced, the statuses and how to see them, the sample's
  # commands, the loop for many containers.
  [ "$(sed -n 1p "$scratch/$top/README.txt")" = $'piecesplit '"$version"$' for Windows\r' ] ||
    fail "README.txt's title does not name version $version"
  readme=$(tr -d '\r' <"$scratch/$top/README.txt")
  for text in "double-click" "$top" "replace" "%ERRORLEVEL%" "\$LASTEXITCODE" "press a key" \
    "sample" "piecelist pack.bin" "piecesplit pack.bin" "piecepack pack.bin" \
    'for %f in (*.bin) do piecesplit "%f"'; do
    grep -qiF -- "$text" <<<"$readme" || fail "README.txt does not say $text"
  done
  for status in 0 1 2 3 -1073741510; do
    grep -qE "^  $status +[A-Za-z]" <<<"$readme" || fail "README.txt does not tell status $status"
  done
  if grep -qE '@[A-Z_]+@|README\.md' <<<"$readme"; then
    fail "README.txt holds a placeholder or names README.md, which the zip leaves out"
  fi
  for text in $(sed -n "s|^$top/||p" "$scratch/zip.txt" | grep -v '\.exe$\|\.bin$'); do
    # Every line ends with CR LF, as Notepad reads it.
    if tr -d '\r' <"$scratch/$top/$text" | cmp -s - "$scratch/$top/$text"; then
      fail "$text has no CR LF line ends"
    fi
    if grep -q $'[^\r]$' "$scratch/$top/$text"; then fail "$text has a line without CR"; fi
  done
  for tool in $tools; do
    # ASLR (high entropy) and DEP.
    x86_64-w64-mingw32-objdump -p "$scratch/$top/$tool.exe" >"$scratch/pe.txt" ||
      fail "objdump cannot read $tool.exe"
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
      grep -qw "$flag" "$scratch/pe.txt" || fail "$tool.exe lacks $flag"
    done
    # Subsystem 6.0 (Vista), which its imports need: an older Windows refuses
    # it as no valid program, not with a missing entry point.
    grep -qP '^MajorSubsystemVersion\t6$' "$scratch/pe.txt" &&
      grep -qP '^MinorSubsystemVersion\t0$' "$scratch/pe.txt" ||
      fail "$tool.exe does not declare subsystem version 6.0: $(grep SubsystemVersion "$scratch/pe.txt" | tr '\n\t' '  ')"
    # An application manifest (resource type 24) that makes it long-path aware.
    sed -n '/The .rsrc Resource Directory/,/Resources start/p' "$scratch/pe.txt" |
      grep -q "^0[0-9a-f]*   Entry: ID: 0x000018," || fail "$tool.exe has no application manifest"
    grep -qF '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
      "$scratch/$top/$tool.exe" || fail "$tool.exe's manifest does not make it long-path aware"
    upper=$(echo "$tool" | tr a-z A-Z)
    grep -q "^$upper(1)" "$scratch/$top/$tool.txt" || fail "$tool.txt is no man page"
    if grep -q $'\b' "$scratch/$top/$tool.txt"; then fail "$tool.txt has overstrikes"; fi
    strings -el "$scratch/$top/$tool.exe" >"$scratch/strings.txt"
    grep -A1 -xF FileVersion "$scratch/strings.txt" | grep -xF "$version" >/dev/null ||
      fail "$tool.exe's FileVersion is not $version"
    grep -A1 -xF ProductVersion "$scratch/strings.txt" | grep -xF "$version" >/dev/null ||
      fail "$tool.exe's ProductVersion is not $version"
    grep -A1 -xF OriginalFilename "$scratch/strings.txt" | grep -xF "$tool.exe" >/dev/null ||
      fail "$tool.exe's OriginalFilename is not $tool.exe"
    grep -A1 -xF FileDescription "$scratch/strings.txt" | grep . >/dev/null ||
      fail "$tool.exe has no FileDescription"
  done
}

# only_package OUT_DIR NAME...: cpack made these files and no others.
only_package() {
  local out=$1 made
  shift
  made=$(find "$out" -maxdepth 1 -type f -printf '%f\n' | sort)
  [ "$made" = "$(printf '%s\n' "$@" | sort)" ] || fail "cpack in $(basename "$out") made ${made//$'\n'/ }, not $*"
}

case $mode in
  linux)
    build=$2 version=$3 source=$4 deb_arch=${5:?Debian architecture} emulator=$6
    processor=${7:?processor} kind=${8:?kind} link=${9:?link mode}
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    for file in bin/piecesplit bin/piecelist bin/piecepack share/man/man1/piecesplit.1.gz \
      share/man/man1/piecelist.1.gz share/man/man1/piecepack.1.gz share/doc/piecesplit/README.md.gz \
      share/doc/piecesplit/copyright share/doc/piecesplit/changelog.gz; do
      [ -f "$scratch/prefix/$file" ] || fail "cmake --install did not install $file"
    done
    check_man_version "$scratch/prefix/share/man/man1" "$version"
    check_changelog "$scratch/prefix/share/doc/piecesplit/changelog.gz" "$version"
    # The uninstall removes every file and its own folder, and names the
    # shared folders it leaves: nothing else is left of the install.
    cmake --build "$build" --target uninstall >"$scratch/uninstall.txt" 2>&1 ||
      { cat "$scratch/uninstall.txt" >&2; fail "the uninstall failed"; }
    (cd "$scratch/prefix" && find . -mindepth 1 ! -type d) >"$scratch/left.txt"
    [ ! -s "$scratch/left.txt" ] || fail "the uninstall left $(tr '\n' ' ' <"$scratch/left.txt")"
    for folder in $(cd "$scratch/prefix" && find . -mindepth 1 -type d -empty | sed 's|^\./||'); do
      grep -qxF -- "-- left $scratch/prefix/$folder/ (other programs' files go there too)" "$scratch/uninstall.txt" ||
        fail "the uninstall left $folder/ without a word"
    done
    [ ! -e "$scratch/prefix/share/doc/piecesplit" ] || fail "the uninstall left share/doc/piecesplit"
    (cd "$build" && quietly cpack -B "$scratch/out")
    deb=piecesplit_${version}_$deb_arch.deb
    top=piecesplit-$version-Linux-$processor
    case $link in
      shared) only_package "$scratch/out" "$deb" ;;
      static-runtime) only_package "$scratch/out" "$top.tar.gz" ;;
      static) only_package "$scratch/out" "$deb" "$top.tar.gz" ;;
      *) fail "unknown link mode $link" ;;
    esac
    [ "$link" = static-runtime ] || check_deb "$scratch/out/$deb" "$version" "$source" "$emulator" "$kind" "$link"
    [ "$link" = shared ] || check_tgz "$scratch/out/$top.tar.gz" "$top" "$source" "$emulator" "$link" "$version"
    ;;
  release)
    source=$2 version=$3 deb_arch=$4 processor=$5
    deb=piecesplit_${version}_$deb_arch.deb
    top=piecesplit-$version-Linux-$processor
    zip=piecesplit-$version-win64.zip
    windows=true
    if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
      missing "the .zip" "g++-mingw-w64-x86-64-posix"
      windows=false
    fi
    if ! epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
      [ "${CI:-}" != true ] || fail "CI needs git and the source's history: the packages' times come from it"
      echo "package_test: no git history: the default time (the last commit's) is not checked"
      epoch=1700000000
      export SOURCE_DATE_EPOCH=$epoch
    else
      unset SOURCE_DATE_EPOCH
    fi

    # The builds take 4 processors (the test's PROCESSORS), so that the cases
    # that run beside it keep theirs.
    jobs=4
    # One: as the README says, in this checkout, each package from its preset.
    one=$scratch/one
    presets="tools portable"
    ! $windows || presets="$presets windows"
    for preset in $presets; do
      extra=()
      [ "$preset" != windows ] || extra=(-DPIECESPLIT_TESTS=OFF)
      (umask 022 && quietly cmake -S "$source" --preset "$preset" -B "$one/$preset" "${extra[@]}" &&
        quietly cmake --build "$one/$preset" --parallel $jobs && cd "$one/$preset" && quietly cpack -B "$one/out-$preset")
    done
    # Two: as a packager would, with no presets (Release by default, no
    # -Werror), from a copy at another path as a source archive has it (no
    # history: the date from cmake/source_date), under another umask, locale
    # and time zone, and with a distribution's LDFLAGS, which the Windows
    # build must not take (mingw's ld knows no -z). Only the .deb needs
    # cpack's umask to agree: its ar headers carry the modes of the files
    # cpack writes.
    two=$scratch/two/a/longer/path
    copy=$two/piecesplit-$version
    copy_source "$source" "$copy" "$epoch"
    locale=C
    ! locale -a | grep -x ja_JP.utf8 >/dev/null || locale=ja_JP.UTF-8
    for tree in $presets; do
      case $tree in
        tools) flags=(-DCMAKE_EXPORT_COMPILE_COMMANDS=ON) ;;
        portable) flags=(-DPIECESPLIT_STATIC_RUNTIME=ON) ;;
        windows) flags=(--toolchain "$copy/cmake/mingw-w64-x86_64.cmake") ;;
      esac
      flags+=(-DPIECESPLIT_TESTS=OFF)
      (umask 002 && export LC_ALL=$locale LDFLAGS=-Wl,-z,relro &&
        quietly cmake -S "$copy" -B "$two/$tree" "${flags[@]}" &&
        quietly cmake --build "$two/$tree" --parallel $jobs)
      mask=002
      [ "$tree" != tools ] || mask=022
      (umask $mask && cd "$two/$tree" && export LC_ALL=$locale TZ=JST-9 &&
        quietly cpack -B "$two/out-$tree")
    done

    # Configured without GoogleTest, the build says what to do.
    if cmake -S "$copy" -B "$scratch/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/no-gtest.txt" 2>&1; then
      fail "a build with tests configures without GoogleTest"
    fi
    tr -s ' \n' '  ' <"$scratch/no-gtest.txt" >"$scratch/no-gtest-flat.txt"
    for hint in "install libgtest-dev and libgmock-dev" "-DPIECESPLIT_TESTS=OFF"; do
      grep -F -e "$hint" "$scratch/no-gtest-flat.txt" >/dev/null || fail "configured without GoogleTest, the build does not say: $hint"
    done

    # The build without presets is the release build.
    cache=$two/tools/CMakeCache.txt
    grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" || fail "a build without presets is no Release build"
    grep -qx 'PIECESPLIT_WARNINGS_AS_ERRORS:BOOL=OFF' "$cache" ||
      fail "a build without presets makes warnings errors"
    grep -F "$copy/src/" "$two/tools/compile_commands.json" | grep '"command"' >"$scratch/commands.txt" ||
      fail "no compile commands in the build without presets"
    if grep -E -e '-Werror( |")' "$scratch/commands.txt"; then fail "the build without presets compiles with -Werror"; fi
    for flag in '-O[23]' -D_FORTIFY_SOURCE=2; do
      if grep -v -e " $flag " "$scratch/commands.txt"; then
        fail "the build without presets compiles the above without $flag"
      fi
    done
    if command -v hardening-check >/dev/null; then
      check_hardening "$two/tools"
    else
      missing "hardening-check" "devscripts"
    fi

    # Each tree makes its own package, and the two builds make the same bytes.
    only_package "$one/out-tools" "$deb"
    only_package "$one/out-portable" "$top.tar.gz"
    ! $windows || only_package "$one/out-windows" "$zip"
    for package in tools/$deb portable/$top.tar.gz windows/$zip; do
      [ "${package%%/*}" != windows ] || $windows || continue
      cmp "$one/out-${package%%/*}/${package#*/}" "$two/out-${package%%/*}/${package#*/}" ||
        fail "two builds of one source make different ${package#*/} (diffoscope shows how)"
    done
    # The times in them are SOURCE_DATE_EPOCH, by default the last commit's.
    (cd "$two/portable" && SOURCE_DATE_EPOCH=1600000000 quietly cpack -B "$scratch/out-set")
    for made in "$epoch:$one/out-portable" "1600000000:$scratch/out-set"; do
      time=${made%%:*}
      stamp=$(date -u -d "@$time" '+%Y-%m-%d %H:%M:%S')
      TZ=UTC0 tar --full-time -tvzf "${made#*:}/$top.tar.gz" | awk '{ print $4, $5 }' | sort -u >"$scratch/times.txt"
      [ "$(cat "$scratch/times.txt")" = "$stamp" ] ||
        fail "the .tar.gz holds the times $(tr '\n' ' ' <"$scratch/times.txt"), not $stamp"
    done

    check_deb "$one/out-tools/$deb" "$version" "$source" "" release shared
    check_tgz "$one/out-portable/$top.tar.gz" "$top" "$source" "" static-runtime "$version"
    ! $windows || check_zip "$one/out-windows/$zip" "$version" "$source"
    ;;
  windows)
    build=$2 version=$3 source=$4
    (cd "$build" && quietly cpack -B "$scratch/out")
    check_zip "$scratch/out/piecesplit-$version-win64.zip" "$version" "$source"
    ;;
  man)
    build=$2 source=$3 version=$4
    if ! command -v man >/dev/null; then
      missing "the man pages" "man-db"
      skip_mode "needs man-db"
    fi
    for tool in $tools; do
      # The source page reads right too: no placeholder, the version only in the built one.
      if grep -n '@[A-Za-z_]*@' "$source/docs/$tool.1"; then fail "docs/$tool.1 holds a placeholder"; fi
      sed -n 1p "$build/$tool.1" | grep -F "\"piecesplit $version\"" >/dev/null ||
        fail "the built $tool.1 does not carry version $version"
      for page in "$build/$tool.1" "$source/docs/$tool.1"; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$scratch/page.txt")
        [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
        tr -s ' \n' '  ' <"$scratch/page.txt" >"$scratch/flat.txt"
        for text in SYNOPSIS "EXIT STATUS" DIAGNOSTICS EXAMPLES "Abnormal program termination"; do
          grep -qF "$text" "$scratch/flat.txt" || fail "the rendered $page lacks $text"
        done
      done
    done
    ;;
  distribution)
    source=$2 version=$3
    for program in dpkg-buildpackage:dpkg-dev dh:debhelper lintian:lintian; do
      command -v "${program%%:*}" >/dev/null || { missing "the distribution build" "${program#*:}"; skip_mode "needs ${program#*:}"; }
    done
    # The build daemon's way: an ordinary user (nobody, where this runs as
    # root) in a directory of its own, the tests included, no CI.
    work=$scratch/distribution
    copy=$work/piecesplit-$version
    copy_source "$source" "$copy" "$(source_epoch "$source")"
    cp -R "$source/packaging/debian" "$copy/debian"
    cp "$source/packaging/copyright" "$copy/debian/copyright"
    printf 'piecesplit (%s) unstable; urgency=medium\n\n  * Built by the package test.\n\n -- %s  %s\n' \
      "$version" "the piecesplit authors <authors@piecesplit.invalid>" \
      "$(date -R -u -d "@$(source_epoch "$source")")" >"$copy/debian/changelog"
    as_user=()
    if [ "$(id -u)" = 0 ]; then
      chown -R 65534:65534 "$work"
      as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    chmod 755 "$scratch" "$work"
    if ! (cd "$copy" && "${as_user[@]}" env -u CI -u SOURCE_DATE_EPOCH -u MAKEFLAGS HOME="$work" \
      PIECESPLIT_DISTRIBUTION_BUILD=1 DEB_BUILD_OPTIONS=parallel=4 \
      dpkg-buildpackage -us -uc -b) >"$scratch/build.log" 2>&1; then
      grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$scratch/build.log" | tail -n 80 >&2
      fail "the distribution build failed"
    fi
    # The compiler says nothing under the distribution's flags (_FORTIFY_SOURCE, -O2).
    if grep -E '^[^ ]+:[0-9]+:[0-9]+: warning: ' "$scratch/build.log"; then
      fail "the distribution build warns (above)"
    fi
    grep -E '^[0-9]+% tests passed' "$scratch/build.log" >/dev/null || fail "the distribution build ran no tests"
    arch=$(dpkg --print-architecture)
    deb=$work/piecesplit_${version}_$arch.deb
    [ -f "$deb" ] || fail "the distribution build made no $(basename "$deb")"
    check_lintian "$deb"
    ;;
  version)
    source=$2 bumped=9.8.7
    # A bump of project() alone, in a copy: every place that tells the
    # version follows.
    copy=$scratch/bumped
    copy_source "$source" "$copy" "$(source_epoch "$source")"
    sed -i "s/^project(piecesplit VERSION [0-9.]*\$/project(piecesplit VERSION $bumped/" "$copy/CMakeLists.txt"
    grep -qx "project(piecesplit VERSION $bumped" "$copy/CMakeLists.txt" || fail "no project() line to bump"
    (quietly cmake -S "$copy" -B "$scratch/tools" -DPIECESPLIT_TESTS=OFF &&
      quietly cmake --build "$scratch/tools" --parallel 4 && cd "$scratch/tools" && quietly cpack -B "$scratch/out")
    deb=$scratch/out/piecesplit_${bumped}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "the bumped build made no $(basename "$deb")"
    rm -rf "$scratch/deb"
    dpkg-deb -x "$deb" "$scratch/deb"
    check_man_version "$scratch/deb/usr/share/man/man1" "$bumped"
    check_changelog "$scratch/deb/usr/share/doc/piecesplit/changelog.gz" "$bumped"
    date=$(date -u -d "@$(source_epoch "$source")" +%F)
    for tool in $tools; do
      gzip -dc "$scratch/deb/usr/share/man/man1/$tool.1.gz" | sed -n 1p | grep -F "\"$date\" \"piecesplit $bumped\"" >/dev/null ||
        fail "the $tool man page is not dated $date, the release's"
    done
    run_packaged "$scratch/deb/usr/bin" "$source" "" "$bumped"
    if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
      (quietly cmake -S "$copy" -B "$scratch/windows" --toolchain "$copy/cmake/mingw-w64-x86_64.cmake" \
        -DPIECESPLIT_TESTS=OFF && quietly cmake --build "$scratch/windows" --parallel 4 &&
        cd "$scratch/windows" && quietly cpack -B "$scratch/out")
      check_zip "$scratch/out/piecesplit-$bumped-win64.zip" "$bumped" "$source"
    else
      missing "the bumped .zip" "g++-mingw-w64-x86-64-posix"
    fi
    ;;
  release-script)
    source=$2 version=$3
    git -C "$source" rev-parse HEAD >/dev/null 2>&1 || { missing "the release script" "git and the source's history"; skip_mode "needs the source's git history"; }
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || { missing "the release script" "g++-mingw-w64-x86-64-posix"; skip_mode "needs g++-mingw-w64-x86-64-posix"; }
    # The committed tree (what a tag would name), in a clone of its own.
    clone=$scratch/clone
    quietly git clone -q --no-local "$source" "$clone"
    quietly git -C "$clone" checkout -q --detach "$(git -C "$source" rev-parse HEAD)"
    # Refused: no tag, then a tree with a change; made once tagged and clean.
    release() { (cd "$clone" && JOBS=4 scripts/release.sh "$scratch/out") >"$scratch/release.log" 2>&1; }
    ! release || fail "release.sh made a release of an untagged commit"
    grep -F "is not tagged v$version" "$scratch/release.log" >/dev/null || fail "release.sh: $(cat "$scratch/release.log")"
    git -C "$clone" tag "v$version"
    touch "$clone/stray"
    ! release || fail "release.sh made a release of a tree with an untracked file"
    rm "$clone/stray"
    # Made from another directory, into a relative OUT_DIR that holds a file
    # of its own: the path is the caller's, and that file stays.
    mkdir "$scratch/out" && echo "mine" >"$scratch/out/keep.txt"
    (cd "$scratch" && JOBS=4 "$clone/scripts/release.sh" out) >"$scratch/release.log" 2>&1 ||
      { cat "$scratch/release.log" >&2; fail "release.sh failed"; }
    [ "$(cat "$scratch/out/keep.txt")" = mine ] || fail "release.sh removed or changed a file of OUT_DIR's own"
    rm "$scratch/out/keep.txt"
    [ -z "$(git -C "$clone" status --porcelain)" ] && [ -f "$clone/CMakeLists.txt" ] ||
      fail "release.sh changed the checkout"
    arch=$(dpkg --print-architecture)
    printf '%s\n' SHA256SUMS "piecesplit-$version.tar.gz" "piecesplit_${version}_$arch.deb" \
      "piecesplit-$version-Linux-$(uname -m).tar.gz" "piecesplit-$version-win64.zip" | sort >"$scratch/expected.txt"
    ls "$scratch/out" | sort | diff "$scratch/expected.txt" - >&2 || fail "release.sh made other files than the ones expected"
    (cd "$scratch/out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
    [ "$(wc -l <"$scratch/out/SHA256SUMS")" = 4 ] || fail "SHA256SUMS does not list the four archives"
    # The source archive has no history but its date, the commit's.
    tar -tzf "$scratch/out/piecesplit-$version.tar.gz" >"$scratch/source.txt"
    if grep -E '^[^/]+/\.git(/|$)' "$scratch/source.txt"; then fail "the source archive holds .git"; fi
    [ "$(tar -xzOf "$scratch/out/piecesplit-$version.tar.gz" "piecesplit-$version/cmake/source_date")" = \
      "$(git -C "$clone" log -1 --format=%ct)" ] || fail "the source archive's cmake/source_date is not the commit's time"
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "package_test: $mode: ok"
