#!/usr/bin/env bash
# Sets up, builds and runs every test of the editor and the engine, then runs the engine's tests
# again against a build made with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${ORVIK_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
(cd "$BUILD" && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)

# Sanitized engine, pdfcore and their tests (no editor, no benchmarks). The tests spawn this build's
# own Engine/ovpdf_main, so a fault in the engine process shows up as a missing reply and a failed test.
# abort_on_error makes a report end the process at once; undefined behaviour is not recoverable here.
ASAN_BUILD=${ORVIK_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_BUILD_EDITOR=OFF \
  -DORVIK_BUILD_BENCH=OFF -DORVIK_SANITIZE=ON >/dev/null
cmake --build "$ASAN_BUILD" --parallel "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$ASAN_BUILD" && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)
