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
# With CI=true a missing tool is a failure, not a skip.
set -euo pipefail
cd "$(dirname "$0")/.."

missing() {
  if [ "${CI:-}" = true ]; then
    echo "test.sh: $1 is needed: $2" >&2
    exit 1
  fi
  echo "test.sh: skipping $1: $2"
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
  cmake --preset windows -DPIECESPLIT_WINEPREFIX="$wineprefix"
  cmake --build --preset windows
  windows_exe=$PWD/build/windows/piecesplit.exe
  export WINEDEBUG=-all
  WINEPREFIX=$wineprefix "$wine" "$windows_exe" || true
  WINEPREFIX=$wineprefix "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$wineprefix "$wineserver" -p
  trap 'WINEPREFIX=$wineprefix "$wineserver" -k 2>/dev/null || true' EXIT
else
  missing "the Windows suite" "install g++-mingw-w64-x86-64-posix and wine64"
fi

# 32-bit and big-endian Linux: static exes from Debian's cross compilers,
# their unit tests, and the whole end-to-end suite from the native build.
# A static glibc under qemu reads only big-endian locale files: the s390x
# runs get their own, made here (LOCPATH).
cross_targets=
if command -v i686-linux-gnu-g++ >/dev/null; then
  cmake --preset linux-i686
  cmake --build --preset linux-i686
  ctest --preset linux-i686
  cross_targets="i686|$PWD/build/linux-i686||--static-glibc"
else
  missing "the i686 suite" "install g++-i686-linux-gnu"
fi
if command -v s390x-linux-gnu-g++ >/dev/null && [ -x /usr/bin/qemu-s390x-static ]; then
  cmake --preset linux-s390x
  cmake --build --preset linux-s390x
  locales=$PWD/build/linux-s390x/locales
  mkdir -p "$locales"
  for entry in C:UTF-8:C.UTF-8 ja_JP:UTF-8:ja_JP.UTF-8 en_US:UTF-8:en_US.UTF-8; do
    IFS=: read -r input charset name <<<"$entry"
    [ -d "$locales/$name" ] || localedef --big-endian -i "$input" -f "$charset" "$locales/$name" ||
      [ $? = 1 ]
  done
  ctest --preset linux-s390x
  cross_targets="$cross_targets;s390x|$PWD/build/linux-s390x|/usr/bin/qemu-s390x-static|--static-glibc,--locpath,$locales"
else
  missing "the s390x suite" "install g++-s390x-linux-gnu and qemu-user-static"
fi

cmake --preset default -DPIECESPLIT_WINDOWS_EXE="$windows_exe" \
  -DPIECESPLIT_WINEPREFIX="${wineprefix:-$PWD/build/default/wine-prefix}" \
  -DPIECESPLIT_CROSS_TARGETS="${cross_targets#;}"
cmake --build --preset default
ctest --preset default
if [ -n "$windows_exe" ]; then
  ctest --preset windows
fi

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

if command -v clang-tidy >/dev/null && command -v cppcheck >/dev/null; then
  scripts/lint.sh
else
  missing "the static checks" "install clang-tidy and cppcheck"
fi

if command -v clang++ >/dev/null; then
  fuzz/run.sh "${PIECESPLIT_FUZZ_SECONDS:-60}"
else
  missing "the fuzz targets" "install clang and libclang-rt-14-dev"
fi
