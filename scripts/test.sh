#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j2
bash scripts/test-deb.sh
bash scripts/test-windows.sh
