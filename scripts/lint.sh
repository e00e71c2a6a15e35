#!/usr/bin/env bash
# Static checks: clang-tidy (checks chosen in .clang-tidy) on the tool's
# sources, the POSIX ones for this machine and the Windows ones for
# mingw-w64, and cppcheck on the sources, tests and fuzz targets. Any
# finding fails the script, and so does a failed strict POSIX build.
# With CI=true a missing mingw-w64 is a failure, not a skip.
set -euo pipefail
cd "$(dirname "$0")/.."

# Prints clang-tidy's findings in FILES (relative paths) as "FILE CHECK COUNT".
findings() {
  sed -n -E "s#^$PWD/([^:]+):[0-9]+:[0-9]+: (warning|error): .* \[([a-z0-9.-]+)(,-warnings-as-errors)?\]\$#\1 \3#p" |
    sort | uniq -c | awk '{ print $2, $3, $1 }'
}

cmake --preset default >/dev/null  # writes build/default/compile_commands.json
sources=$(git ls-files 'src/*.cpp' | grep -v '_win32\.cpp$')
set +e
clang-tidy --quiet -p build/default $sources 2>&1 | grep -v -E '^[0-9]+ warnings? generated\.$'
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || { echo "lint: clang-tidy found problems"; exit 1; }

# The Windows files, with clang for the mingw-w64 target: a compile database
# of the Windows build of their own, and the C++ library of mingw-w64's g++,
# whose headers clang does not find by itself. Any finding fails the script.
mingw=x86_64-w64-mingw32-g++-posix
if command -v "$mingw" >/dev/null; then
  cmake --preset windows -B build/lint-windows -DPIECESPLIT_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  target=(--extra-arg=--target=x86_64-w64-mingw32)
  for dir in $("$mingw" -E -x c++ -v - </dev/null 2>&1 |
    sed -n '/<\.\.\.> search starts/,/End of/p' | grep '/include/c++'); do
    target+=(--extra-arg=-isystem"$dir")
  done
  set +e
  report=$(clang-tidy --quiet -p build/lint-windows "${target[@]}" $(git ls-files 'src/*_win32.cpp') 2>&1)
  status=$?
  set -e
  report=$(grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' <<<"$report" || true)
  if [ "$status" != 0 ] || [ -n "$(findings <<<"$report")" ]; then
    echo "$report"
    echo "lint: clang-tidy found problems in the Windows files"
    exit 1
  fi
elif [ "${CI:-}" = true ]; then
  echo "lint: $mingw is needed for the Windows files (g++-mingw-w64-x86-64-posix)" >&2
  exit 1
else
  echo "lint: skipping clang-tidy on the Windows files: install g++-mingw-w64-x86-64-posix"
fi

# Every Win32 call of the table (src/platform/calls_win32.h) is made through
# it: outside the table no such name is called directly.
entries=$(sed -n 's/^  decltype(&::\([A-Za-z]*\)) .*/\1/p' src/platform/calls_win32.h | paste -sd'|')
[ -n "$entries" ] || { echo "lint: no entries read from src/platform/calls_win32.h"; exit 1; }
if git ls-files 'src/*' | grep -v '^src/platform/calls_win32\.h$' |
  xargs grep -nP "(?<![.\w:])($entries)\(" ; then
  echo "lint: a Win32 call of the table made directly (above): call it through win32_calls"
  exit 1
fi

# A table's case reaches its test through GoogleTest's parameters, which
# cppcheck does not follow: its label (the test's name) looks unused.
cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
  --library=googletest --library=scripts/cppcheck-googletest.cfg --library=posix \
  --inline-suppr --suppress=missingIncludeSystem --suppress='unusedStructMember:tests/e2e/*_test.cpp' \
  --error-exitcode=1 --quiet -I src src tests fuzz
# The tools under strict POSIX (no _GNU_SOURCE), as macOS and FreeBSD would
# see the source, with both C++ libraries.
for preset in strict-posix-gcc strict-posix-libcxx; do
  cmake --preset "$preset" >/dev/null
  if ! log=$(cmake --build --preset "$preset" 2>&1); then
    echo "$log"
    echo "lint: the $preset build failed"
    exit 1
  fi
done
echo "lint: clang-tidy and cppcheck found nothing; the strict POSIX builds build"
