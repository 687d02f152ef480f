#!/usr/bin/env bash
# The main job: installs what is needed, builds, and runs one check of this
# machine's disks, then writes the SMART report. Works without any set-up:
# the data directory is ./run (or $KELVANE_DATA_DIR) and, unless a
# config.json is already there, e-mail stays off.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF
cmake --build build --target disk_monitor

export KELVANE_DATA_DIR="${KELVANE_DATA_DIR:-$PWD/run}"
mkdir -p "$KELVANE_DATA_DIR"
if [[ ! -f "$KELVANE_DATA_DIR/config.json" ]]; then
  (umask 077 && printf '{\n  "email": {\n    "enabled": false\n  }\n}' > "$KELVANE_DATA_DIR/config.json")
fi
monitor=build/src/monitor/disk_monitor
echo "== disk_monitor once (data directory: $KELVANE_DATA_DIR)"
"$monitor" once
echo "== disk_monitor raport"
report=$("$monitor" raport | tail -n 1)
cat "$report"
echo
