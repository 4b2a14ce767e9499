#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   ./test.sh             normal build in build/
#   ./test.sh --sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-asan/
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/
# QUILL_WERROR=1 turns warnings into errors (CI does).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
. "$top/scripts/packages.sh"
quill_ensure_packages
. "$top/scripts/node_tools.sh"
quill_ensure_node_tools
dir="$top/build" args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    dir="$top/build-asan" args=(-DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON)
elif [ "${1:-}" = "--tsan" ]; then
    dir="$top/build-tsan" args=(-DCMAKE_BUILD_TYPE=Debug -DQUILL_TSAN=ON)
    # A report fails the test that caused it, not only a line in its output.
    export TSAN_OPTIONS="halt_on_error=1 suppressions=$top/tests/tsan.supp ${TSAN_OPTIONS:-}"
fi
args+=(-DQUILL_WERROR="${QUILL_WERROR:-OFF}")
cmake -S "$top" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
