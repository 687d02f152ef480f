#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs one check of this
# machine's disks, then writes the SMART report and says where it went.
# Works without any set-up: the data directory is ./run (or
# $KELVANE_DATA_DIR) and, unless a config.json is already there, e-mail
# stays off. Builds the monitor program only, in build-run/ (the compiler's
# output goes to build-run/build.log, shown when the build fails).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
. scripts/compiler-cache.sh
build=build-run
log=$build/build.log
mkdir -p "$build"
echo "== building disk_monitor in $build/"
if ! { cmake -S . -B "$build" -G Ninja -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF -DKELVANE_GUI=OFF &&
       cmake --build "$build" --target disk_monitor; } >"$log" 2>&1; then
  cat "$log"
  echo "FAILED: the build of disk_monitor (log: $log)"
  exit 1
fi

export KELVANE_DATA_DIR="${KELVANE_DATA_DIR:-$PWD/run}"
mkdir -p "$KELVANE_DATA_DIR"
if [[ ! -f "$KELVANE_DATA_DIR/config.json" ]]; then
  (umask 077 && printf '{\n  "email": {\n    "enabled": false\n  }\n}' > "$KELVANE_DATA_DIR/config.json")
fi
monitor=$build/src/monitor/disk_monitor
echo "== disk_monitor once (data directory: $KELVANE_DATA_DIR)"
"$monitor" once
echo "== disk_monitor raport"
report=$("$monitor" raport | tail -n 1)
cat "$report"
echo
echo "== the SMART report is in $report"
