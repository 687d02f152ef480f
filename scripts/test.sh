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
# Each stage's seconds, and the whole run's at the end (also when a stage
# fails), so that a slow stage shows in every run's output.
run_started=$SECONDS
stages=()
stage() {  # stage NAME COMMAND...: runs it and keeps its time
  local name=$1 started=$SECONDS status=0
  shift
  echo "== stage: $name"
  "$@" || status=$?
  stages+=("$(printf '%-34s %5d s%s' "$name" $((SECONDS - started)) "$( ((status)) && echo '  FAILED')")")
  return $status
}
times_table() {
  echo
  echo "== time per stage"
  printf '  %s\n' "${stages[@]}"
  printf '  %-34s %5d s (%d min %d s)\n' total $((SECONDS - run_started)) \
    $(((SECONDS - run_started) / 60)) $(((SECONDS - run_started) % 60))
}
trap times_table EXIT

stage "install dependencies" bash scripts/install-deps.sh --test
# Any warning in our own code fails the native build (KELVANE_WERROR).
stage "native configure" cmake -S . -B build -G Ninja -DKELVANE_WERROR=ON
stage "native build" cmake --build build
stage "native tests (ctest)" ctest --test-dir build --output-on-failure -j2
# Every fuzz harness is built (clang, ASan + UBSan) and run over its corpus,
# then fuzzed a few seconds: an API change breaks this run, not a later audit.
stage "fuzz harnesses (build, corpus)" bash scripts/fuzz.sh --ci
stage "Debian packages (test-deb.sh)" bash scripts/test-deb.sh
stage "Windows (test-windows.sh)" bash scripts/test-windows.sh
