#!/usr/bin/env bash
# Builds piecesplit and runs every test: natively, and, when the mingw-w64
# cross compiler and Wine are installed, piecesplit.exe under Wine too (the
# Windows unit tests and the whole end-to-end suite). With CI=true a missing
# Windows tool is a failure, not a skip.
set -euo pipefail
cd "$(dirname "$0")/.."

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
elif [ "${CI:-}" = true ]; then
  echo "test.sh: the Windows suite needs g++-mingw-w64-x86-64-posix and wine64" >&2
  exit 1
else
  echo "test.sh: skipping the Windows suite: g++-mingw-w64-x86-64-posix or wine64 is not installed"
fi

cmake --preset default -DPIECESPLIT_WINDOWS_EXE="$windows_exe"
cmake --build --preset default
ctest --preset default
if [ -n "$windows_exe" ]; then
  ctest --preset windows
fi
