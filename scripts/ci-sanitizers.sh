#!/usr/bin/env bash
# Builds the library, the programs and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++ unless CXX says otherwise) and runs every
# test, the replay of the fuzz corpus included. Any report fails the run:
# UndefinedBehaviorSanitizer aborts at its first finding, and so does
# AddressSanitizer; the programs run by the end-to-end tests inherit the
# same settings, and their reports fail those tests too.
#
#   scripts/ci-sanitizers.sh [BUILD_DIR] [CMAKE_OPTION]...
#       BUILD_DIR defaults to build-sanitize; options such as
#       -DTWINEX_WERROR=ON go to the configuration.
#   TWINEX_JOBS=N   N parallel jobs (default: the processor count)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-sanitize
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
jobs=${TWINEX_JOBS:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINEX_SANITIZE=ON \
  -DTWINEX_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
