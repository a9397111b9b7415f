#!/usr/bin/env bash
# Runs each fuzz target of a build made with -DORVIK_BUILD_FUZZ=ON for a bounded time, starting from
# a corpus the fixtures write. Usage: scripts/fuzz.sh <build dir> [seconds per target]
# A crash, a sanitizer report, a hang over 10 s or 2 GiB of memory for one input fails the run;
# libFuzzer leaves the input as crash-*/timeout-*/oom-* in <build dir>/fuzz-findings.
set -euo pipefail
BUILD=$1
SECONDS_EACH=${2:-25}
WORK="$BUILD/fuzz-work"
rm -rf "$WORK"
mkdir -p "$WORK" "$BUILD/fuzz-findings"
"$BUILD/fuzz/fuzz_seeds" "$WORK/seeds"
# MuPDF keeps caches across inputs, which a per-input leak check would take for leaks.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() {
  local target=$1 seeds=$2 maxlen=$3
  mkdir -p "$WORK/$target"
  "$BUILD/fuzz/$target" "$WORK/$target" "$seeds" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -max_len="$maxlen" -print_final_stats=1 \
    -artifact_prefix="$BUILD/fuzz-findings/$target-" 2>"$WORK/$target.log" || {
    tail -n 60 "$WORK/$target.log" >&2
    echo "fuzz: $target found a fault; the input is in $BUILD/fuzz-findings" >&2
    return 1
  }
  local runs cov
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$target.log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$WORK/$target.log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  echo "fuzz: $target ran $runs inputs in ${SECONDS_EACH}s, $cov coverage points, no fault"
}
run fuzz_request_line "$WORK/seeds/request" 4096
run fuzz_open_page "$WORK/seeds/pdf" 65536
# The edits read their page four times over; the page of 1.6 million squares alone takes a sanitized
# build longer to read that often than one input may take, and its listing cap is tested elsewhere.
mkdir -p "$WORK/seeds/edit"
find "$WORK/seeds/pdf" -maxdepth 1 -type f ! -name many-squares.pdf -exec cp {} "$WORK/seeds/edit/" \;
run fuzz_edit_page "$WORK/seeds/edit" 65536
