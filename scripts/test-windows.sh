#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 (build-mingw), libcurl
# included (scripts/build-curl-mingw.sh, cached in ~/.cache/kelvane), and
# runs under Wine, headless, in a private prefix:
#   the tests of the portable layer, the storage reader and the monitor;
#   winsmart.exe as a user runs it;
#   e-mail through Schannel to the Python SMTP test server (STARTTLS and
#   implicit TLS, trusting the test CA in this prefix only);
#   disk_monitor.exe as the service Kelvane under Wine's service manager;
#   KelvaneSetup.exe /S and its uninstaller;
#   one `once` over 16 stand-in devices, next to the Linux figure.
# Usage: scripts/test-windows.sh   (after scripts/install-deps.sh --test)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-mingw

started=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKELVANE_BUILD_BENCH=ON
echo "configure (libcurl for Windows included): $((SECONDS - started)) s"

programs=(disk_monitor winsmart cdi_reader setup_email fake_smartctl once16_bench)
started=$SECONDS
cmake --build "$build" -j2 --target "${programs[@]}" kelvane_windows_tests installer
echo "build: $((SECONDS - started)) s"

# A private Wine prefix, made once; no Mono or Gecko installers, no windows.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || true
fi
drive_c=$WINEPREFIX/drive_c

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# ---- test programs -----------------------------------------------------------
for dir in core winsmart monitor; do
  echo "== wine: tests/$dir"
  if ! ctest --test-dir "$build/tests/$dir" --output-on-failure --timeout 900 -j2 </dev/null; then
    fail "tests/$dir under Wine"
  fi
done

# ---- winsmart ----------------------------------------------------------------
# The listing must be a JSON array, and the diagnostic report must not wait
# for Enter when input is closed.
winsmart=$build/src/winsmart/winsmart.exe
echo "== wine winsmart.exe"
listing=$(timeout 300 wine "$winsmart" </dev/null) || listing="(exit status $?)"
printf '%s\n' "$listing"
if ! printf '%s' "$listing" | python3 -c 'import json,sys; assert isinstance(json.load(sys.stdin), list)'; then
  fail "winsmart.exe listing is not a JSON array"
fi
echo "== wine winsmart.exe diag"
timeout 300 wine "$winsmart" diag </dev/null || fail "winsmart.exe diag"

work=$build/wine-test
rm -rf "$work"
mkdir -p "$work"

# ---- e-mail through Schannel -------------------------------------------------
bash scripts/windows/test-email.sh "$build" "$work/email" || fail "e-mail under Wine"

# ---- the service -------------------------------------------------------------
bash scripts/windows/test-service.sh "$build" "$work/service" || fail "service under Wine"

# ---- the installer -----------------------------------------------------------
bash scripts/windows/test-installer.sh "$build" "$work/installer" || fail "installer under Wine"

# ---- benchmark: one `once` over 16 stand-in devices ---------------------------
echo "== once over 16 stand-in devices"
linux_figure="(no native build: run scripts/test.sh or build build/bench/once16_bench)"
if [[ -f $root/build/CMakeCache.txt ]] && cmake --build "$root/build" -j2 --target once16_bench >/dev/null 2>&1; then
  linux_figure=$("$root/build/bench/once16_bench" 2>&1) || linux_figure="failed: $linux_figure"
fi
wine_figure=$(cd "$build/bench" && timeout 900 wine ./once16_bench.exe </dev/null 2>&1 | tr -d '\r') ||
  wine_figure="failed: $wine_figure"
printf '  %-7s %s\n' "Linux:" "$linux_figure" "Wine:" "$wine_figure"

echo
[[ $failed -eq 0 ]] && echo "Windows build and tests under Wine: all passed"
exit $failed
