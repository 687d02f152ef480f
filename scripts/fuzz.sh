#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) and runs them.
# Usage: scripts/fuzz.sh [--ci] [SECONDS] [HARNESS...]
#   SECONDS   fuzzing time per harness (default 600)
#   HARNESS   json_round_trip smartctl_answer diskinfo config_state history (default: all)
#   --ci      every input of the corpus once (regressions), then 10 s of fuzzing each
# Seeds: fuzz/corpus/<harness> (in the repository) and, when present, the
# real-world samples in ../shared/fixtures, read where they lie. New inputs
# go to build-fuzz/work/<harness>; crashes to build-fuzz/crashes/<harness>.
# An input worth keeping is copied by hand into fuzz/corpus/<harness>.
set -euo pipefail
cd "$(dirname "$0")/.."
ci=0
if [[ "${1:-}" == "--ci" ]]; then ci=1; shift; fi
seconds=600
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
((ci)) && seconds=10
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(json_round_trip smartctl_answer diskinfo config_state history)

bash scripts/install-deps.sh --sanitize
. scripts/compiler-cache.sh
# scripts/test.sh --sanitize hands over its build folder, which has them already.
build=${KELVANE_FUZZ_BUILD:-build-fuzz}
if [[ ! -f $build/CMakeCache.txt ]]; then
  # -O1 and line tables: what ASan's reports need, at about two thirds of the
  # compile time of -O2 -g.
  CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DKELVANE_FUZZ=ON -DKELVANE_BUILD_TESTS=OFF \
    -DKELVANE_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
fi
cmake --build "$build" -j2 --target fuzz_harnesses

fixtures=../shared/fixtures
seeds_of() {
  local dirs=("fuzz/corpus/$1")
  case $1 in
    json_round_trip|config_state) [[ -d $fixtures/smartctl ]] && dirs+=("$fixtures/smartctl") ;;
    smartctl_answer) [[ -d $fixtures/smartctl ]] && dirs+=("$fixtures/smartctl") ;;
    diskinfo) dirs+=(tests/data/cdi_reader); [[ -d $fixtures/diskinfo ]] && dirs+=("$fixtures/diskinfo") ;;
  esac
  printf '%s\n' "${dirs[@]}"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
run_one() {  # run_one HARNESS: returns 1 on a crash or a failed input
  local h=$1 exe=$build/fuzz/fuzz_$1 seeds files work crashes status=0
  mapfile -t seeds < <(seeds_of "$h")
  work=$build/work/$h crashes=$build/crashes/$h
  mkdir -p "$work" "$crashes"
  if ((ci)); then
    # Every kept input once: a crash found earlier must stay fixed.
    mapfile -t files < <(find "${seeds[@]}" -type f ! -name 'README*' | sort)
    echo "== $h: ${#files[@]} inputs"
    "$exe" "${files[@]}" >"$build/$h.regress.log" 2>&1 || { tail -40 "$build/$h.regress.log"; return 1; }
  fi
  echo "== $h: ${seconds} s"
  # One process (what -jobs=1 asks for, without its extra worker).
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
       -artifact_prefix="$crashes/" -print_final_stats=1 "$work" "${seeds[@]}" >"$build/$h.log" 2>&1; then
    tail -40 "$build/$h.log"
    status=1
  fi
  grep -E '^(#[0-9]+\s+DONE|stat::number_of_executed_units|stat::peak_rss_mb)|INITED' "$build/$h.log" | tail -4 || true
  return $status
}

status=0
if ((ci)); then
  # The short CI run takes two harnesses at a time, one per core; each one's
  # output is shown whole, in the usual order, when all have ended.
  pids=()
  for h in "${harnesses[@]}"; do
    while (($(jobs -rp | wc -l) >= 2)); do wait -n || true; done
    run_one "$h" >"$build/$h.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!harnesses[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$build/${harnesses[$i]}.out"
  done
else
  # The machine may be shared: one harness at a time.
  for h in "${harnesses[@]}"; do
    run_one "$h" || status=1
  done
fi
exit $status
