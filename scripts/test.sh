#!/usr/bin/env bash
# Builds piecesplit and runs every test:
#  1. the native build's unit and end-to-end tests, and, when the mingw-w64
#     cross compiler and Wine are installed, the exes under Wine (their unit
#     tests and the whole end-to-end suite); the same for static i686 and
#     s390x (big-endian, under qemu-user) Linux builds;
#  2. the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
#  3. clang-tidy and cppcheck, and the tools built under strict POSIX with
#     gcc and libstdc++ and with clang and libc++;
#  4. each fuzz target for PIECESPLIT_FUZZ_SECONDS (default 60) seconds.
# Every part runs, also after one failed, and the last line sums them all:
# "N passed, N failed, N skipped", each skip's reason printed once above it;
# the status is 1 when anything failed. How they count: each ctest case
# (the package checks and the man pages among them) is one; a build that
# fails, the static checks (scripts/lint.sh) and the fuzz targets
# (fuzz/run.sh) are one pass or failure each; a part whose tools are
# missing is one skip, with what to install. With CI=true a missing tool is
# a failure, not a skip. Each part's whole output is in build/test-logs/.
set -uo pipefail
cd "$(dirname "$0")/.."

logs=$PWD/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
passed=0 failed=0 skipped=0
: >"$logs/skips.txt"

note() { echo "test.sh: $*"; }
count_skip() {  # count_skip N REASON...: N cases skipped for that reason
  skipped=$((skipped + $1))
  shift
  echo "$*" >>"$logs/skips.txt"
}
missing() {  # missing WHAT HOW: a part this machine cannot run
  if [ "${CI:-}" = true ]; then
    note "$1 is needed: $2"
    failed=$((failed + 1))
  else
    count_skip 1 "$1: $2"
  fi
}
# step NAME COMMAND...: one pass or failure; the output goes to the log,
# and is shown when it fails.
step() {
  local name=$1
  shift
  note "$name"
  if "$@" >"$logs/$name.log" 2>&1; then
    passed=$((passed + 1))
    return 0
  fi
  tail -n 60 "$logs/$name.log"
  note "$name failed (build/test-logs/$name.log)"
  failed=$((failed + 1))
  return 1
}
# cases PRESET: the ctest cases of a build tree, each a pass, a failure or
# a skip (with the reason its output gives after GoogleTest's "Skipped").
cases() {
  local preset=$1 junit=$logs/$1.xml
  note "$preset: the cases"
  ctest --preset "$preset" --output-junit "$junit" >"$logs/ctest-$preset.log" 2>&1
  if [ ! -s "$junit" ]; then
    tail -n 60 "$logs/ctest-$preset.log"
    note "ctest --preset $preset ran no case (build/test-logs/ctest-$preset.log)"
    failed=$((failed + 1))
    return
  fi
  local total failures skips
  total=$(sed -n 's/^\ttests="\([0-9]*\)"$/\1/p' "$junit")
  failures=$(sed -n 's/^\tfailures="\([0-9]*\)"$/\1/p' "$junit")
  skips=$(sed -n 's/^\tskipped="\([0-9]*\)"$/\1/p' "$junit")
  passed=$((passed + total - failures - skips))
  failed=$((failed + failures))
  skipped=$((skipped + skips))
  if [ "$failures" != 0 ]; then
    # The failed cases' output, without the lines of those that passed.
    sed -n '/The following tests FAILED/,$p; /^[0-9]*\/[0-9]* Test *#[0-9]*: .* \*\*\*/,/^ *Start /p' \
      "$logs/ctest-$preset.log" | grep -v -e '^ *Start ' -e ' Passed '
    note "$preset: $failures of $total cases failed (build/test-logs/ctest-$preset.log)"
  fi
  # A skipped case's reason: the line after GoogleTest's "FILE:LINE: Skipped".
  awk '/<testcase .*status="notrun"/ { skip = 1 } /<\/testcase>/ { skip = 0 }
       skip && after { print; after = 0 } skip && /: Skipped$/ { after = 1 }' "$junit" |
    sed 's/&apos;/'\''/g; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' >>"$logs/skips.txt"
}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
windows_exe=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x "$wine" ]; then
  # Every Windows program of the run (the windows tree's tests and the native
  # tree's Windows cases) runs in the windows tree's own Wine prefix, never
  # in ~/.wine. Make it once, before tests start Wine in parallel, and keep
  # one server for it for the whole run (in place of the one that first run
  # left, which would end a few seconds after its last program); at the end
  # that server alone is ended.
  wineprefix=$PWD/build/windows/wine-prefix
  if step windows-build sh -c 'cmake --preset windows -DPIECESPLIT_WINEPREFIX="$1" && cmake --build --preset windows' \
    - "$wineprefix"; then
    windows_exe=$PWD/build/windows/piecesplit.exe
    export WINEDEBUG=-all
    WINEPREFIX=$wineprefix "$wine" "$windows_exe" >/dev/null 2>&1 || true
    WINEPREFIX=$wineprefix "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$wineprefix "$wineserver" -p
    trap 'WINEPREFIX=$wineprefix "$wineserver" -k 2>/dev/null || true' EXIT
  fi
else
  missing "the Windows suite" "install g++-mingw-w64-x86-64-posix and wine64"
fi

# 32-bit and big-endian Linux: static exes from Debian's cross compilers,
# their unit tests, and the whole end-to-end suite from the native build.
# A static glibc under qemu reads only big-endian locale files: the s390x
# runs get their own, made here (LOCPATH).
cross_targets=
if command -v i686-linux-gnu-g++ >/dev/null; then
  if step linux-i686-build sh -c 'cmake --preset linux-i686 && cmake --build --preset linux-i686'; then
    cases linux-i686
    cross_targets="i686|$PWD/build/linux-i686||--static-glibc"
  fi
else
  missing "the i686 suite" "install g++-i686-linux-gnu"
fi
if command -v s390x-linux-gnu-g++ >/dev/null && [ -x /usr/bin/qemu-s390x-static ]; then
  locales=$PWD/build/linux-s390x/locales
  make_locales() {
    mkdir -p "$locales"
    for entry in C:UTF-8:C.UTF-8 ja_JP:UTF-8:ja_JP.UTF-8 en_US:UTF-8:en_US.UTF-8; do
      IFS=: read -r input charset name <<<"$entry"
      [ -d "$locales/$name" ] || localedef --big-endian -i "$input" -f "$charset" "$locales/$name" ||
        [ $? = 1 ] || return 1
    done
  }
  if step linux-s390x-build sh -c 'cmake --preset linux-s390x && cmake --build --preset linux-s390x' &&
    step linux-s390x-locales make_locales; then
    cases linux-s390x
    cross_targets="$cross_targets;s390x|$PWD/build/linux-s390x|/usr/bin/qemu-s390x-static|--static-glibc,--locpath,$locales"
  fi
else
  missing "the s390x suite" "install g++-s390x-linux-gnu and qemu-user-static"
fi

if step default-build sh -c 'cmake --preset default -DPIECESPLIT_WINDOWS_EXE="$1" \
    -DPIECESPLIT_WINEPREFIX="$2" -DPIECESPLIT_CROSS_TARGETS="$3" && cmake --build --preset default' \
  - "$windows_exe" "${wineprefix:-$PWD/build/default/wine-prefix}" "${cross_targets#;}"; then
  cases default
fi
if [ -n "$windows_exe" ]; then
  cases windows
fi

if step asan-build sh -c 'cmake --preset asan && cmake --build --preset asan'; then
  cases asan
fi

if command -v clang-tidy >/dev/null && command -v cppcheck >/dev/null; then
  step lint scripts/lint.sh
else
  missing "the static checks" "install clang-tidy and cppcheck"
fi

if command -v clang++ >/dev/null; then
  step fuzz fuzz/run.sh "${PIECESPLIT_FUZZ_SECONDS:-60}"
else
  missing "the fuzz targets" "install clang and libclang-rt-14-dev"
fi

# Each reason once, with the number of skips it stands for.
sort "$logs/skips.txt" | uniq -c | sort -rn | sed 's/^ *\([0-9]*\) /skipped (\1): /'
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
