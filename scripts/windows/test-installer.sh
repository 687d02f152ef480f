#!/usr/bin/env bash
# KelvaneSetup.exe /S under Wine: the programs in %ProgramFiles%\Kelvane, the
# data directory, the service Kelvane (automatic, system account, restart on
# failure) running; then the uninstaller: service and programs gone, the
# data directory kept.
# Usage: scripts/windows/test-installer.sh BUILD_DIR WORK_DIR  (WINEPREFIX set)
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
text() { tr -d '\r'; }
svc_key='HKLM\System\CurrentControlSet\Services\Kelvane'
drive_c=$WINEPREFIX/drive_c
inst=$drive_c/Program\ Files/Kelvane
data=$drive_c/ProgramData/Kelvane
stage=$build/installer-stage

# Wine's service manager gives a service 10 s to connect, Windows 30 s
# (ServicesPipeTimeout); give this prefix Windows' time. Wine reads the
# value as text.
wine reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_SZ /d 30000 /f >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true   # the service manager reads it when it starts
wineserver -w 2>/dev/null || true

echo "== wine KelvaneSetup.exe /S"
wine sc stop Kelvane >/dev/null 2>&1 || true
wine sc delete Kelvane >/dev/null 2>&1 || true
timeout 300 wine "$build/KelvaneSetup.exe" /S </dev/null || fail "KelvaneSetup.exe /S exit status $?"

expected=(disk_monitor.exe setup_email.exe winsmart.exe cdi_reader.exe uninstall.exe)
for f in "$stage"/*.ico "$stage"/KelvaneGUI.exe; do
  [[ -f $f ]] && expected+=("$(basename "$f")")
done
for f in "${expected[@]}"; do
  [[ -f $inst/$f ]] || fail "not installed: $f"
done
cmp -s "$stage/disk_monitor.exe" "$inst/disk_monitor.exe" || fail "disk_monitor.exe differs from the build's"
echo "installed: $(cd "$inst" && ls | tr '\n' ' ')"
[[ -d $data ]] && echo "ok: the data directory exists" || fail "no data directory"

reg=$(wine reg query "$svc_key" </dev/null 2>/dev/null | text) || true
printf '%s\n' "$reg" | grep -E 'ImagePath|Start|ObjectName|FailureActions' | sed 's/^/  /' | cut -c1-140
printf '%s\n' "$reg" | grep -q 'ImagePath.*Program Files\\Kelvane\\disk_monitor.exe" service' ||
  fail "service program line"
printf '%s\n' "$reg" | grep -Eq 'Start[[:space:]]+REG_DWORD[[:space:]]+0x2' || fail "service start is not automatic"
printf '%s\n' "$reg" | grep -q 'ObjectName.*LocalSystem' || fail "service account is not LocalSystem"
if ! printf '%s\n' "$reg" | grep -q 'FailureActions'; then
  # Wine 8's sc accepts `failure` without storing it: tell that apart from an
  # installer that never asked, with a probe service of our own.
  probe_key='HKLM\System\CurrentControlSet\Services\KelvaneProbe'
  wine sc create KelvaneProbe binPath= 'C:\windows\notepad.exe' >/dev/null 2>&1 || true
  wine sc failure KelvaneProbe reset= 60 actions= restart/1000 >/dev/null 2>&1 || true
  if wine reg query "$probe_key" </dev/null 2>/dev/null | grep -q FailureActions; then
    fail "no restart on failure"
  else
    echo "note: this Wine stores no failure actions (sc failure), so restart on failure cannot be checked here"
  fi
  wine sc delete KelvaneProbe >/dev/null 2>&1 || true
fi
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
tray_entry() { wine reg query "$run_key" /v KelvaneTray </dev/null 2>/dev/null | text | sed -n 's/^ *KelvaneTray *REG_SZ *//p'; }
if [[ -f $stage/KelvaneGUI.exe ]]; then
  entry=$(tray_entry) || true
  echo "tray at logon: $entry"
  [[ $entry == '"C:\Program Files\Kelvane\KelvaneGUI.exe" tray' ]] || fail "tray entry at logon: '$entry'"
fi
# A fresh prefix starts its service manager and the service slowly.
state=""
for _ in $(seq 1 120); do
  state=$(wine sc query Kelvane </dev/null 2>/dev/null | text | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p') || true
  [[ $state == RUNNING ]] && break
  sleep 0.5
done
if [[ $state == RUNNING ]]; then
  echo "ok: the service is running"
else
  fail "service state '$state' after install"
  wine sc query Kelvane </dev/null 2>&1 | text | sed 's/^/  /' || true
  # Whether a second start works, and what the service manager says about it.
  echo "  a second start:"
  WINEDEBUG=+service wine sc start Kelvane </dev/null 2>&1 | text | grep -E 'err:|Kelvane|returning' | head -20 | sed 's/^/    /' || true
fi
# Wine gives services %ProgramData% as C:\users\Public.
svc_log=$data/disk_monitor.log
for _ in $(seq 1 60); do
  [[ -f $drive_c/users/Public/Kelvane/disk_monitor.log ]] && svc_log=$drive_c/users/Public/Kelvane/disk_monitor.log
  grep -q "czekam na konfiguracje" "$svc_log" 2>/dev/null && break
  sleep 0.5
done
grep -q "czekam na konfiguracje" "$svc_log" 2>/dev/null &&
  echo "ok: the service waits for the e-mail wizard's config.json" || fail "the service wrote no waiting line"

echo "== wine uninstall.exe /S"
echo "kept" >"$data/keep-me.txt"
# The uninstaller copies itself away and returns at once; wait for its work.
timeout 120 wine "$inst/uninstall.exe" /S </dev/null || true
for _ in $(seq 1 120); do
  [[ ! -e $inst/disk_monitor.exe ]] && ! wine reg query "$svc_key" >/dev/null 2>&1 && break
  sleep 0.5
done
[[ -e $inst/disk_monitor.exe ]] && fail "programs left after uninstall"
left=$(cd "$inst" 2>/dev/null && ls) && [[ -n $left ]] && fail "left in the install folder: $left"
[[ -n $(tray_entry) ]] && fail "the tray's logon entry left after uninstall"
wine reg query "$svc_key" >/dev/null 2>&1 && fail "service left after uninstall"
[[ -f $data/keep-me.txt && -f $svc_log ]] && echo "ok: uninstalled, the data directory kept" ||
  fail "the data directory was not kept"

# Another folder (/D=), already there with a library a user planted: the
# programs go there, the planted library is removed before anything runs
# from the folder, the service runs the program there; the folder's list
# (owner Administrators, admin-only) is set through icacls, which Wine
# accepts without enforcing, so only its effect on files is checked here.
echo "== wine KelvaneSetup.exe /S /D=C:\\Kelvane-D"
other=$drive_c/Kelvane-D
rm -rf "$other"
mkdir -p "$other"
echo "planted" >"$other/bcrypt.dll"
timeout 300 wine "$build/KelvaneSetup.exe" /S '/D=C:\Kelvane-D' </dev/null || fail "KelvaneSetup.exe /S /D= exit status $?"
[[ -f $other/disk_monitor.exe ]] && echo "ok: installed into the /D= folder" || fail "nothing installed into the /D= folder"
[[ -e $other/bcrypt.dll ]] && fail "the planted library is still in the install folder" || echo "ok: the planted library was removed"
reg=$(wine reg query "$svc_key" </dev/null 2>/dev/null | text) || true
printf '%s\n' "$reg" | grep -q 'ImagePath.*Kelvane-D\\disk_monitor.exe" service' || fail "service program line for /D="
timeout 120 wine "$other/uninstall.exe" /S </dev/null || true
for _ in $(seq 1 120); do
  [[ ! -e $other/disk_monitor.exe ]] && break
  sleep 0.5
done
[[ -e $other/disk_monitor.exe ]] && fail "programs left after uninstalling the /D= install"
exit $failed
