#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
# Usage: scripts/test.sh [--sanitize]
#   --sanitize  only the native suite, built with clang, AddressSanitizer and
#               UndefinedBehaviorSanitizer in build-sanitize (every test program,
#               and the programs they start), then each fuzz harness over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/compiler-cache.sh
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
failed=0
stage() {  # stage NAME COMMAND...: runs it and keeps its time
  local name=$1 started=$SECONDS status=0
  shift
  echo "== stage: $name"
  "$@" || status=$?
  stages+=("$(printf '%-34s %5d s%s' "$name" $((SECONDS - started)) "$( ((status)) && echo '  FAILED')")")
  return $status
}
# A stage that runs beside the next ones (the cross build and Wine wait on
# other things much of the time): its output goes to a log, shown whole
# when it has ended.
beside_names=() beside_pids=() beside_logs=()
beside() {  # beside NAME COMMAND...
  local name=$1 log=$logs/beside-${#beside_pids[@]}.log
  shift
  echo "== stage: $name (beside the next stages; output in $log)"
  # A process group of its own, so that an early end stops all of it.
  setsid bash -c 'started=$SECONDS status=0
    "$@" </dev/null >"$0" 2>&1 || status=$?
    echo "$((SECONDS - started)) $status" >"$0.result"' "$log" "$@" &
  beside_names+=("$name") beside_pids+=($!) beside_logs+=("$log")
}
end_beside() {  # waits for the stages started beside, shows their output
  local i seconds status
  for i in "${!beside_pids[@]}"; do
    wait "${beside_pids[$i]}" || true
    seconds=0 status=1
    [[ -f ${beside_logs[$i]}.result ]] && read -r seconds status <"${beside_logs[$i]}.result"
    echo "== stage: ${beside_names[$i]} (output)"
    cat "${beside_logs[$i]}"
    stages+=("$(printf '%-34s %5d s%s' "${beside_names[$i]}" "$seconds" "$( ((status)) && echo '  FAILED')")")
    ((status == 0)) || failed=1
  done
  beside_pids=()
}
run_end() {
  local pid
  # Stopped early (a failed stage, an interrupt): nothing is left running.
  for pid in "${beside_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  echo
  echo "== time per stage"
  printf '  %s\n' "${stages[@]}"
  printf '  %-34s %5d s (%d min %d s)\n' total $((SECONDS - run_started)) \
    $(((SECONDS - run_started) / 60)) $(((SECONDS - run_started) % 60))
  if [[ -n ${CCACHE_STATSLOG:-} && -s $CCACHE_STATSLOG ]]; then
    echo "== compiler cache (this run; cache in $CCACHE_DIR)"
    ccache --show-log-stats | awk '/^ *(Cacheable calls|Hits|Misses):/ && !seen[$1]++ { sub(/^ */, "  "); print }'
  fi
}
trap run_end EXIT

# The run's logs and the compiler cache's counts of this run only.
logs=$PWD/build/run-logs
rm -rf "$logs" && mkdir -p "$logs"
[[ -n ${CCACHE_DIR:-} ]] && export CCACHE_STATSLOG=$logs/ccache-stats.log

stage "install dependencies" bash scripts/install-deps.sh --test
# The native build is the Debian packages' build with the tests added, so
# the packages hold the programs the tests ran. Any warning in our own code
# fails it (KELVANE_WERROR).
. scripts/deb-build-flags.sh
stage "native configure" cmake -S . -B build -G Ninja "${deb_cmake_args[@]}" \
  -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCH=ON -DKELVANE_WERROR=ON
stage "native build" cmake --build build
stage "native tests (ctest)" ctest --test-dir build --output-on-failure -j2
beside "Windows (test-windows.sh)" bash scripts/test-windows.sh
# Every fuzz harness is built (clang, ASan + UBSan) and run over its corpus,
# then fuzzed a few seconds: an API change breaks this run, not a later audit.
stage "fuzz harnesses (build, corpus)" bash scripts/fuzz.sh --ci || failed=1
stage "Debian packages (test-deb.sh)" env KELVANE_DEB_BUILD=build bash scripts/test-deb.sh || failed=1
end_beside
exit "$failed"
