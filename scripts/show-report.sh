#!/usr/bin/env bash
# Run by hand: draws the sample HTML report with its trend charts in a real
# browser (Debian's chromium, installed here when missing, not by CI) and
# saves the screenshot beside the page.
# Usage: scripts/show-report.sh [build folder]
set -euo pipefail
build=${1:-build}
page="$build/screenshots/report_with_plots.html"
if ! command -v chromium >/dev/null; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends chromium
fi
# The test writes the page.
"$build/tests/smart/smart_tests" --gtest_filter='ReportPlots.SamplePage' >/dev/null
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=720,1500 \
  --screenshot="$build/screenshots/report_with_plots.png" "file://$(realpath "$page")" 2>/dev/null
echo "$build/screenshots/report_with_plots.png"
