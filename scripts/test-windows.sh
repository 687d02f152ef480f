#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 (build-mingw) and runs the
# cross-built tests and programs under Wine, headless.
# Usage: scripts/test-windows.sh [--gui]   (after scripts/install-deps.sh --test)
#   --gui runs only the desktop windows' part.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-mingw

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKELVANE_BUILD_BENCH=OFF

# Only what matters on Windows: the programs that need no libcurl and the
# tests of the portable layer, the storage reader and the wizard's rules.
tests=()
for f in tests/core/*_test.cpp tests/winsmart/*_test.cpp tests/setup_email/wizard_rules_test.cpp; do tests+=("$(basename "$f" .cpp)"); done
programs=(winsmart cdi_reader setup_email KelvaneGUI KelvaneTray)
gui=(gui_status_win_test gui_tray_win_test fake_disk_monitor)
cmake --build "$build" -j2 --target "${programs[@]}" "${tests[@]}" "${gui[@]}"

# A private Wine prefix, made once; no Mono or Gecko installers, no windows.
export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1 || true
fi
# Wine links the prefix's user folders (Desktop, Documents, ...) to the home
# folder; plain folders keep what the programs write inside the build tree.
while IFS= read -r -d '' link; do
  rm -f "$link" && mkdir -p "$link"
done < <(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 6 -type l -print0 2>/dev/null)

failed=0
if [[ ${1:-} != --gui ]]; then
for t in "${tests[@]}"; do
  exe=$(find "$build/tests" -name "$t.exe" -print -quit)
  echo "== wine $t.exe"
  if ! (cd "$(dirname "$exe")" && timeout 900 wine "$exe" </dev/null); then
    echo "FAILED: $t.exe"
    failed=1
  fi
done

# The storage reader as a user runs it: the listing must be a JSON array,
# and the diagnostic report must not wait for Enter when input is closed.
winsmart=$build/src/winsmart/winsmart.exe
echo "== wine winsmart.exe"
listing=$(timeout 300 wine "$winsmart" </dev/null) || listing="(exit status $?)"
printf '%s\n' "$listing"
if ! printf '%s' "$listing" | python3 -c 'import json,sys; assert isinstance(json.load(sys.stdin), list)'; then
  echo "FAILED: winsmart.exe listing is not a JSON array"
  failed=1
fi
echo "== wine winsmart.exe diag"
if ! timeout 300 wine "$winsmart" diag </dev/null; then
  echo "FAILED: winsmart.exe diag"
  failed=1
fi
fi

# The desktop windows as a user meets them: KelvaneGUI.exe on a virtual
# display inside a Wine desktop, driven from outside by gui_status_win_test,
# which asks for screenshots by dropping NAME.want into the shots folder.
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
echo "== KelvaneGUI.exe under Wine on a virtual display (screenshots in $shots)"
# shellcheck disable=SC2016
if ! timeout 900 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    shots=$1 driver=$2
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
    wine "$driver" </dev/null
    rc=$?
    kill $watcher 2>/dev/null
    wineserver -k 2>/dev/null
    exit $rc' _ "$shots" "$build/tests/desktop/win32/gui_status_win_test.exe"; then
  echo "FAILED: gui_status_win_test.exe"
  failed=1
fi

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
# shellcheck disable=SC2016
if ! timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    shots=$1 driver=$2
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
    wine "$driver" </dev/null
    rc=$?
    kill $watcher 2>/dev/null
    wineserver -k 2>/dev/null
    exit $rc' _ "$shots" "$build/tests/desktop/win32/gui_tray_win_test.exe"; then
  echo "FAILED: gui_tray_win_test.exe"
  failed=1
fi
wine reg delete 'HKCU\Software\Wine\Explorer\Desktops\Kelvane' /v EnableShell /f >/dev/null 2>&1 || true
wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
ls -l "$shots"/*.png 2>/dev/null || true

echo
exit $failed
