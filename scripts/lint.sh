#!/usr/bin/env bash
# Static checks: clang-tidy (checks chosen in .clang-tidy) on the tool's
# sources, and cppcheck on the sources, tests and fuzz targets. Either
# finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null  # writes build/default/compile_commands.json
sources=$(git ls-files 'src/*.cpp' | grep -v -e '_win32\.cpp$' -e '^src/win32_')
set +e
clang-tidy --quiet -p build/default $sources 2>&1 | grep -v -E '^[0-9]+ warnings? generated\.$'
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || { echo "lint: clang-tidy found problems"; exit 1; }

cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
  --library=googletest --library=posix --inline-suppr --suppress=missingIncludeSystem \
  --error-exitcode=1 --quiet -I src src tests fuzz
echo "lint: clang-tidy and cppcheck found nothing"
