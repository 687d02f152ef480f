#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 (build-mingw), libcurl
# included (scripts/build-curl-mingw.sh, cached in ~/.cache/kelvane), and
# runs under Wine, headless, in a private prefix:
#   the tests of the portable layer, the storage reader, the wizard's rules
#   and the monitor;
#   winsmart.exe as a user runs it;
#   e-mail through Schannel to the Python SMTP test server (STARTTLS and
#   implicit TLS, trusting the test CA in this prefix only);
#   disk_monitor.exe as the service Kelvane under Wine's service manager;
#   KelvaneSetup.exe /S, a pass, the next build over it with the service and
#   the tray running, its uninstaller and a second install;
#   one `once` over 16 stand-in devices, next to the Linux figure;
#   the desktop windows on a virtual display, with screenshots.
# Usage: scripts/test-windows.sh [--gui]   (after scripts/install-deps.sh --test)
#   --gui runs only the desktop windows' part (--monitor, once needed for the
#   monitor's part, is still accepted and changes nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine shows a file others may write (mode o+w) as one everyone may change,
# and the monitor then rightly refuses its configuration: the prefix and
# the tests' files are made closed whatever mask the caller has.
umask 022
root=$PWD
build=$root/build-mingw

started=$SECONDS
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKELVANE_BUILD_BENCH=ON
echo "configure (libcurl for Windows included): $((SECONDS - started)) s"

mode=${1:-}
# The programs and the window tests always; unless --gui also the tests of
# the portable layer, the storage reader, the wizard's rules and the monitor,
# the installer, e-mail through Schannel, the service and the benchmark.
programs=(setup_email KelvaneGUI KelvaneTray)
[[ $mode != --gui ]] && programs+=(disk_monitor winsmart cdi_reader)
gui=(gui_status_win_test gui_tray_win_test fake_disk_monitor)
# kelvane_windows_tests: one test program per folder that runs under Wine.
extra=()
[[ $mode != --gui ]] && extra=(kelvane_windows_tests fake_smartctl once16_bench)
[[ $mode != --gui ]] && command -v makensis >/dev/null && extra+=(installer)
started=$SECONDS
cmake --build "$build" -j2 --target "${programs[@]}" "${gui[@]}" "${extra[@]}"
echo "build: $((SECONDS - started)) s"

# A private Wine prefix, made once; no Mono or Gecko installers, no windows.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || true
  # A new prefix's own start-up (its service manager among it) runs on after
  # wineboot returns; the service-control tests must not meet it half done.
  wineserver -w || true
fi
drive_c=$WINEPREFIX/drive_c
# Wine links the prefix's user folders (Desktop, Documents, ...) to the home
# folder; plain folders keep what the programs write inside the build tree.
while IFS= read -r -d '' link; do
  rm -f "$link" && mkdir -p "$link"
done < <(find "$drive_c/users" -mindepth 2 -maxdepth 6 -type l -print0 2>/dev/null)

failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

if [[ $mode != --gui ]]; then
# ---- test programs -----------------------------------------------------------
dirs=(core winsmart setup_email smart monitor)
for dir in "${dirs[@]}"; do
  echo "== wine: tests/$dir"
  filter=()
  [[ $dir == setup_email ]] && filter=(-R '^wizard_rules_test$')   # the program test needs a terminal
  started=$SECONDS
  if ! ctest --test-dir "$build/tests/$dir" --output-on-failure --timeout 900 -j2 "${filter[@]}" </dev/null; then
    fail "tests/$dir under Wine"
  fi
  echo "tests/$dir under Wine: $((SECONDS - started)) s"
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


# ---- the installer -----------------------------------------------------------
if [[ -f $build/KelvaneSetup.exe ]]; then
  # Displays from :150 up: the Debian package stage, which may run beside
  # this one, takes its own from :99, so the two never pick the same number.
  # On a virtual display, for the tray that the upgrade closes and starts
  # again; the Wine session ends with it, so the headless parts below start
  # their own.
  started=$SECONDS
  timeout 1500 xvfb-run -a -n 150 -s "-screen 0 1024x768x24" bash scripts/windows/test-installer.sh "$build" \
    "$build/wine-test/installer" || fail "installer under Wine"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  echo "installer, upgrade and uninstall under Wine: $((SECONDS - started)) s"
else
  echo "(no makensis: no installer to test)"
fi
fi

if [[ $mode != --gui ]]; then
work=$build/wine-test
mkdir -p "$work"

# ---- e-mail through Schannel -------------------------------------------------
bash scripts/windows/test-email.sh "$build" "$work/email" || fail "e-mail under Wine"

# ---- the service -------------------------------------------------------------
bash scripts/windows/test-service.sh "$build" "$work/service" || fail "service under Wine"


# ---- benchmark: one `once` over 16 stand-in devices ---------------------------
echo "== once over 16 stand-in devices"
linux_figure="(no native build: run scripts/test.sh or build build/bench/once16_bench)"
if [[ -f $root/build/CMakeCache.txt ]] && cmake --build "$root/build" -j2 --target once16_bench >/dev/null 2>&1; then
  linux_figure=$("$root/build/bench/once16_bench" 2>&1) || linux_figure="failed: $linux_figure"
fi
wine_figure=$(cd "$build/bench" && timeout 900 wine ./once16_bench.exe </dev/null 2>&1 | tr -d '\r') ||
  wine_figure="failed: $wine_figure"
printf '  %-7s %s\n' "Linux:" "$linux_figure" "Wine:" "$wine_figure"
fi

# The desktop windows as a user meets them: KelvaneGUI.exe on a virtual
# display inside a Wine desktop, driven from outside by a test program, which
# asks for screenshots by dropping NAME.want into the shots folder.
run=$build/gui-run
shots=$build/screenshots
rm -rf "$run" && mkdir -p "$run" "$shots"
rm -f "$shots"/*.want
cp "$build/src/desktop/win32/KelvaneGUI.exe" "$build/src/setup_email/setup_email.exe" "$build/tests/desktop/win32/disk_monitor.exe" "$run/"
cp "$build"/src/desktop/win32/*.ico "$run/"
fonts='HKCU\Software\Wine\Fonts\Replacements'
wine reg add "$fonts" /v "Segoe UI" /d "DejaVu Sans" /f >/dev/null 2>&1 || true
wine reg add "$fonts" /v "Segoe UI Emoji" /d "Symbola" /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Kelvane /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Kelvane /d 1024x768 /f >/dev/null 2>&1 || true
export KELVANE_GUI_RUN KELVANE_GUI_DATA KELVANE_GUI_SHOTS
KELVANE_GUI_RUN=$(winepath -w "$run" 2>/dev/null)
KELVANE_GUI_DATA=$(winepath -w "$root/tests/desktop/win32/data" 2>/dev/null)
KELVANE_GUI_SHOTS=$(winepath -w "$shots" 2>/dev/null)

# Runs a test program under Wine on a fresh virtual display, taking the
# screenshots it asks for. The Wine session of the commands above has no
# display: a program that joined it while it lingers could make no window at
# all (CreateWindowExW fails with error 0), so that session is ended first.
on_display() {
  local limit=$1
  shift
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # shellcheck disable=SC2016
  timeout "$limit" xvfb-run -a -n 150 -s "-screen 0 ${screen:-1024x768}x24" bash -c '
    shots=$1
    shift
    ( while :; do
        for want in "$shots"/*.want; do
          [[ -e $want ]] || continue
          name=$(basename "$want" .want)
          import -window root "$shots/$name.png" 2>/dev/null || true
          rm -f "$want"
        done
        sleep 0.3
      done ) &
    watcher=$!
    wine "$@" </dev/null
    rc=$?
    kill $watcher 2>/dev/null
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    exit $rc' _ "$shots" "$@"
}

echo "== KelvaneGUI.exe under Wine on a virtual display (screenshots in $shots)"
on_display 900 "$build/tests/desktop/win32/gui_status_win_test.exe" || fail "gui_status_win_test.exe"

# The same windows at 150 % and 200 % (Wine's LogPixels 144 and 192) on
# larger displays, with their screenshots in screenshots/150 and /200.
dpi_keys=('HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts')
base_shots=$shots
for scaled in 150:144:1600x1200 200:192:2400x1800; do
  IFS=: read -r percent logpixels size <<<"$scaled"
  for key in "${dpi_keys[@]}"; do wine reg add "$key" /v LogPixels /t REG_DWORD /d "$logpixels" /f >/dev/null 2>&1 || true; done
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Kelvane /d "$size" /f >/dev/null 2>&1 || true
  mkdir -p "$base_shots/$percent"
  rm -f "$base_shots/$percent"/*.want
  KELVANE_GUI_SHOTS=$(winepath -w "$base_shots/$percent" 2>/dev/null)
  echo "== the same at $percent % (screenshots in $base_shots/$percent)"
  shots=$base_shots/$percent screen=$size on_display 900 "$build/tests/desktop/win32/gui_status_win_test.exe" ||
    fail "gui_status_win_test.exe at $percent %"
done
for key in "${dpi_keys[@]}"; do wine reg add "$key" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 || true; done
KELVANE_GUI_SHOTS=$(winepath -w "$shots" 2>/dev/null)

# The tray, on a Wine desktop with its shell (taskbar and notification area),
# driven by gui_tray_win_test through the hidden window's messages.
tray_run=$build/tray-run
rm -rf "$tray_run" && mkdir -p "$tray_run"
cp "$build"/src/desktop/win32/Kelvane{GUI,Tray}.exe "$build/tests/desktop/win32/disk_monitor.exe" "$tray_run/"
cp "$build"/src/desktop/win32/*.ico "$tray_run/"
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Kelvane /d 1024x768 /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\Explorer\Desktops\Kelvane' /v EnableShell /t REG_DWORD /d 1 /f >/dev/null 2>&1 || true
export KELVANE_TRAY_RUN
KELVANE_TRAY_RUN=$(winepath -w "$tray_run" 2>/dev/null)
echo "== KelvaneGUI.exe tray under Wine on a virtual display"
on_display 600 "$build/tests/desktop/win32/gui_tray_win_test.exe" || fail "gui_tray_win_test.exe"
# Wine's taskbar keeps its theme's light colours: the three tray icons at
# 16 and 32 px on the dark taskbar of Windows 10 and 11 (#202020), to look at.
if command -v convert >/dev/null; then
  for size in 0 2; do
    convert -background '#202020' "$build"/src/desktop/win32/tray_{ok,bad,none}.ico"[$size]" -alpha remove -alpha off \
      -bordercolor '#202020' -border 6 +append +repage "$shots/tray_icons_dark_$size.png" 2>/dev/null || true
  done
fi
wine reg delete 'HKCU\Software\Wine\Explorer\Desktops\Kelvane' /v EnableShell /f >/dev/null 2>&1 || true
wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
ls -l "$shots"/*.png "$shots"/150/*.png "$shots"/200/*.png 2>/dev/null || true

echo
[[ $failed -eq 0 ]] && echo "Windows build and tests under Wine: all passed"
exit $failed
