#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) in build-fuzz/
# and runs every target for the given number of seconds, all at the same time.
#   scripts/fuzz.sh 600     each target for 10 minutes
#   scripts/fuzz.sh 20      the short run of CI
#   scripts/fuzz.sh 60 url  only the named targets
# The corpus inputs in tests/fuzz/corpus/<name>/ are copied into build-fuzz/corpus/,
# where the run grows its corpus; inputs that fail are written to
# build-fuzz/artifacts/<name>/. Ends non-zero when any target failed.
# FUZZ_KEEP_GOING=1 lets a target go on after a failing input (for long runs
# while a known fault is still open); the failures are counted and kept.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
build="$top/build-fuzz"
. "$top/scripts/packages.sh"
quill_ensure_packages

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DQUILL_FUZZ=ON -DQUILL_WERROR=ON >/dev/null
cmake --build "$build" --target fuzzers

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for src in "$top"/tests/fuzz/*_fuzz.cpp; do
        name=$(basename "$src" .cpp)
        targets+=("${name%_fuzz}")
    done
fi

# Scratch files of the targets go to memory where it is available: the profile
# target saves (and syncs) a file on every run.
scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "$build")/quill-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

stamp="$build/.fuzz-start"
touch "$stamp"
pids=()
for name in "${targets[@]}"; do
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    cp -n "$top/tests/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    dict=()
    if [ -f "$top/tests/fuzz/$name.dict" ]; then
        dict=(-dict="$top/tests/fuzz/$name.dict")
    fi
    keep=()
    if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
        keep=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    fi
    # Fork mode: each job is a child process, so a failing input ends a job,
    # not the run, when the failures are to be ignored.
    "$build/tests/${name}_fuzz" "$corpus" "${dict[@]}" "${keep[@]}" -fork=1 \
        -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/" >"$build/$name.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    name=${targets[$i]}
    status=ok
    if ! wait "${pids[$i]}"; then
        status=FAILED
    fi
    found=$(find "$build/artifacts/$name" -type f -newer "$stamp" | wc -l)
    if [ "$found" -gt 0 ]; then
        status=FAILED
    fi
    [ "$status" = ok ] || failed=1
    # The last progress line: "#<runs>: cov: .. exec/s <n> oom/timeout/crash: a/b/c time: <s>s".
    last=$(grep -E '^#[0-9]+: cov:' "$build/$name.log" | tail -1)
    runs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
    rate=$(sed -nE 's/.*exec\/s:? ([0-9]+).*/\1/p' <<<"$last")
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
    units=$(find "$build/corpus/$name" -type f | wc -l)
    printf '%-10s %-6s %11s runs %7s exec/s  cov %5s  corpus %5s  new failures %s  log %s\n' \
        "$name" "$status" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$units" "$found" \
        "$build/$name.log"
done
exit $failed
