#!/usr/bin/env bash
# Builds piecesplit and runs every test:
#  1. the native build's unit and end-to-end tests, and, when the mingw-w64
#     cross compiler and Wine are installed, piecesplit.exe under Wine (its
#     unit tests and the whole end-to-end suite);
#  2. the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
#  3. clang-tidy and cppcheck;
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
windows_exe=
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x "$wine" ]; then
  cmake --preset windows
  cmake --build --preset windows
  windows_exe=$PWD/build/windows/piecesplit.exe
  # Make the Wine prefix once, before tests start Wine in parallel, and keep
  # one wine server for the whole run.
  export WINEDEBUG=-all
  "$wine" "$windows_exe" || true
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
else
  missing "the Windows suite" "install g++-mingw-w64-x86-64-posix and wine64"
fi

cmake --preset default -DPIECESPLIT_WINDOWS_EXE="$windows_exe"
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
