#!/usr/bin/env bash
# Static checks: clang-tidy (checks chosen in .clang-tidy) on the tool's
# sources, and cppcheck on the sources, tests and fuzz targets. Either
# finding fails the script, and so does a failed strict POSIX build.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null  # writes build/default/compile_commands.json
sources=$(git ls-files 'src/*.cpp' | grep -v '_win32\.cpp$')
set +e
clang-tidy --quiet -p build/default $sources 2>&1 | grep -v -E '^[0-9]+ warnings? generated\.$'
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || { echo "lint: clang-tidy found problems"; exit 1; }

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
