#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
# Usage: scripts/test.sh [--sanitize]
#   --sanitize  only the native suite, built with clang, AddressSanitizer and
#               UndefinedBehaviorSanitizer in build-sanitize (every test program,
#               and the programs they start), then each fuzz harness over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ "${1:-}" == "--sanitize" ]]; then
  bash scripts/install-deps.sh --sanitize
  # The Qt windows stay out: Qt and fontconfig keep memory to the end, which
  # the leak checker would report; their rules are tested through the model.
  CXX=clang++-14 cmake -S . -B build-sanitize -G Ninja -DKELVANE_SANITIZE=ON -DKELVANE_FUZZ=ON \
    -DKELVANE_BUILD_BENCH=OFF -DKELVANE_GUI=OFF >/dev/null
  cmake --build build-sanitize -j2
  # Any finding ends the program that made it (no recovery from UBSan). The
  # reports go to files: a program the tests start (the monitor, the stand-in
  # smartctl) may have its standard error read by a test that only expects a
  # failure, and ASan's exit status 1 is also the monitor's own error status.
  reports=$PWD/build-sanitize/sanitizer-reports
  rm -rf "$reports" && mkdir -p "$reports"
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:log_path=$reports/asan
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
  started=$SECONDS
  ctest_status=0
  ctest --test-dir build-sanitize --output-on-failure -j2 || ctest_status=$?
  echo "sanitized suite: $((SECONDS - started)) s"
  if compgen -G "$reports/*" >/dev/null; then
    echo "FAILED: sanitizer findings (in $reports):"
    head -60 "$reports"/*
    exit 1
  fi
  ((ctest_status == 0)) || exit "$ctest_status"
  unset ASAN_OPTIONS UBSAN_OPTIONS
  KELVANE_FUZZ_BUILD=build-sanitize exec bash scripts/fuzz.sh --ci
fi
bash scripts/install-deps.sh --test
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j2
# Every fuzz harness is built (clang, ASan + UBSan) and run over its corpus,
# then fuzzed a few seconds: an API change breaks this run, not a later audit.
fuzz_started=$SECONDS
bash scripts/fuzz.sh --ci
echo "fuzz harnesses (build and --ci run): $((SECONDS - fuzz_started)) s"
bash scripts/test-deb.sh
bash scripts/test-windows.sh
