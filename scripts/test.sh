#!/usr/bin/env bash
# Sets up, builds and runs every test of the editor and the engine, then runs the engine's tests
# again against a build made with AddressSanitizer and UndefinedBehaviorSanitizer. Both builds treat
# warnings as errors.
SETUP_SET=all
source "$(dirname "$0")/lib.sh"
# Every C++ source as .clang-format writes it (a second, before the long build).
bash scripts/format-check.sh
build_tree "$BUILD"
export QT_QPA_PLATFORM=offscreen
(cd "$BUILD" && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)

# Sanitized engine, pdfcore and their tests (no editor, no benchmarks). The tests spawn this build's
# own Engine/ovpdf_main, so a fault in the engine process shows up as a missing reply and a failed test.
# abort_on_error makes a report end the process at once; undefined behaviour is not recoverable here.
ASAN_BUILD=${ORVIK_ASAN_BUILD_DIR:-build-asan}
build_tree "$ASAN_BUILD" -DORVIK_BUILD_EDITOR=OFF -DORVIK_BUILD_BENCH=OFF -DORVIK_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$ASAN_BUILD" && ctest --output-on-failure --parallel "$(nproc)" --timeout 900)

# Fuzzing under the same sanitizers: a short bounded run of the request-line parser, of opening and
# listing a page, and of editing and saving it, from a corpus of small hostile PDFs the fixtures
# write (about 85 s in all).
FUZZ_BUILD=${ORVIK_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVIK_BUILD_EDITOR=OFF -DORVIK_BUILD_BENCH=OFF -DORVIK_BUILD_TESTS=OFF \
  -DORVIK_SANITIZE=ON -DORVIK_BUILD_FUZZ=ON >/dev/null
cmake --build "$FUZZ_BUILD" --parallel "$(nproc)" --target fuzz_request_line fuzz_open_page fuzz_edit_page fuzz_seeds
bash scripts/fuzz.sh "$FUZZ_BUILD" 25
