#!/usr/bin/env bash
# The service's whole life under Wine, as an administrator meets it:
#   KelvaneSetup.exe /S into the prefix: programs, data directory, service
#   Kelvane (delayed automatic start, system account) running and waiting
#   for config.json; then a pass;
#   the next build installed over it with the service and a tray running:
#   the tray asked to close and started again, the service running the new
#   program with the old config.json, state.json and history;
#   the settings read back through the service manager's queries, the event
#   log source;
#   uninstall.exe /S: service, event log source, programs and logon entry
#   gone, the data directory kept; installed again, the service finds its
#   configuration at once; the uninstaller's data choice (silent keeps, a
#   ticked box removes).
# Usage: scripts/windows/test-installer.sh BUILD_DIR WORK_DIR  (WINEPREFIX set;
#   run on a display, e.g. under xvfb-run, for the tray; without one the
#   tray part is skipped)
set -euo pipefail
build=$(realpath "$1")
work=$(realpath -m "$2")
cd "$(dirname "$0")/../.."
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
text() { tr -d '\r'; }
started=$SECONDS
svc_key='HKLM\System\CurrentControlSet\Services\Kelvane'
event_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Kelvane'
uninst_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane'
drive_c=$WINEPREFIX/drive_c
inst=$drive_c/Program\ Files/Kelvane
inst_w='C:\Program Files\Kelvane'
data=$drive_c/ProgramData/Kelvane
stage=$build/installer-stage
app=$drive_c/kelvane-installer-test

# Wine's service manager gives a starting service 10 s to connect and report,
# Windows 30 s (ServicesPipeTimeout). A fresh prefix on a busy machine needs
# more than 10 s to start a program the first time, so the prefix gets
# Windows' 30 s (Wine reads the value as text).
wine reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_SZ /d 30000 /f >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true   # the service manager reads it when it starts
wineserver -w 2>/dev/null || true

state_of() { wine sc query Kelvane </dev/null 2>/dev/null | text | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
wait_running() {
  local st=""
  for _ in $(seq 1 120); do
    st=$(state_of) || true
    [[ $st == RUNNING ]] && return 0
    sleep 0.5
  done
  echo "  state '$st':"
  wine sc query Kelvane </dev/null 2>&1 | text | sed 's/^/    /' || true
  return 1
}
# Waits until the log has more than N lines matching the pattern.
wait_log_count() {
  local pattern=$1 above=$2
  for _ in $(seq 1 600); do
    (($(count_log "$pattern") > above)) && return 0
    sleep 0.5
  done
  return 1
}
count_log() {
  local n
  n=$(grep -c "$1" "$data/disk_monitor.log" 2>/dev/null) || true
  echo "${n:-0}"
}
service_pid() { ps -eo pid,args | grep -i 'Kelvane.disk_monitor.exe.* service' | grep -v grep | awk '{print $1}' | head -1 || true; }
tray_pids() { ps -eo pid,args | grep -i 'Kelvane.KelvaneGUI.exe.* tray' | grep -v grep | awk '{print $1}' | tr '\n' ' ' || true; }
# Waits for the end of the next pass: state.json replaced.
wait_pass() {
  local before=$1
  for _ in $(seq 1 600); do
    [[ -f $data/state.json && $(stat -c %Y.%s "$data/state.json" 2>/dev/null) != "$before" ]] && return 0
    sleep 0.5
  done
  return 1
}

# Wine ends its session, the service manager and the services with it, once
# no ordinary program runs: one waits here for the whole test (a stand-in
# smartctl told to sleep), as a logged-on user's programs keep Windows up.
rm -rf "$app"
mkdir -p "$app"
cp "$build/tests/fake_smartctl.exe" "$app/"
cat >"$app/fake_smartctl.scenario.json" <<'JSON'
{"responses": [{"args": ["--scan", "-j"], "stdout": "{\"devices\": []}"},
               {"args": ["--keep-wine-up"], "sleep_ms": 3000000}],
 "default": {"exit": 1}}
JSON
wine "$app/fake_smartctl.exe" --keep-wine-up </dev/null >/dev/null 2>&1 &
keeper=$!
trap 'kill $keeper 2>/dev/null || true' EXIT

echo "== wine KelvaneSetup.exe /S (fresh)"
wine sc stop Kelvane >/dev/null 2>&1 || true
wine sc delete Kelvane >/dev/null 2>&1 || true
rm -rf "$data" "$drive_c/users/Public/Kelvane"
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
printf '%s\n' "$reg" | grep -aE 'ImagePath|Start|ObjectName|DelayedAutostart|FailureActions|Description' | sed 's/^/  /' | cut -c1-140
printf '%s\n' "$reg" | grep -q 'ImagePath.*Program Files\\Kelvane\\disk_monitor.exe" service' ||
  fail "service program line"
printf '%s\n' "$reg" | grep -Eq 'Start[[:space:]]+REG_DWORD[[:space:]]+0x2' || fail "service start is not automatic"
printf '%s\n' "$reg" | grep -q 'ObjectName.*LocalSystem' || fail "service account is not LocalSystem"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
tray_entry() { wine reg query "$run_key" /v KelvaneTray </dev/null 2>/dev/null | text | sed -n 's/^ *KelvaneTray *REG_SZ *//p'; }
has_gui=0
[[ -f $stage/KelvaneGUI.exe ]] && has_gui=1
if ((has_gui)); then
  entry=$(tray_entry) || true
  echo "tray at logon: $entry"
  [[ $entry == '"C:\Program Files\Kelvane\KelvaneGUI.exe" tray' ]] || fail "tray entry at logon: '$entry'"
fi
size=$(wine reg query "$uninst_key" /v EstimatedSize </dev/null 2>/dev/null | text | sed -n 's/.*REG_DWORD *//p') || true
if [[ -n $size ]] && ((size > 1000)); then
  echo "ok: the uninstall entry's EstimatedSize is $((size)) KiB"
else
  fail "EstimatedSize '$size'"
fi
if wait_running; then echo "ok: the service is running"; else fail "the service is not running after install"; fi
for _ in $(seq 1 60); do
  grep -q "czekam na konfiguracje" "$data/disk_monitor.log" 2>/dev/null && break
  sleep 0.5
done
grep -q "czekam na konfiguracje" "$data/disk_monitor.log" 2>/dev/null &&
  echo "ok: the service waits for the e-mail wizard's config.json in C:\\ProgramData\\Kelvane" ||
  fail "the service wrote no waiting line in C:\\ProgramData\\Kelvane"
# The service (system account) and a user's programs find the same folder.
[[ -e $drive_c/users/Public/Kelvane ]] && fail "the service wrote to C:\\users\\Public\\Kelvane, not C:\\ProgramData\\Kelvane"

echo "== a pass"
cat >"$data/config.json" <<'JSON'
{
  "check_interval_minutes": 60,
  "smartctl_path": "C:\\kelvane-installer-test\\fake_smartctl.exe",
  "email": {"enabled": false}
}
JSON
wine icacls 'C:\ProgramData\Kelvane\config.json' /inheritance:r /grant:r '*S-1-5-18:F' '*S-1-5-32-544:F' \
  </dev/null >/dev/null 2>&1 || true
t_pass=$SECONDS
if wait_pass "" && wait_log_count "Kelvane start. Interwal: 60 min" 0; then
  echo "ok: a pass ran ($((SECONDS - t_pass)) s after config.json was written)"
else
  fail "no pass after config.json was written"
fi
# A user's program (no KELVANE_DATA_DIR) reads what the service wrote.
said=$(timeout 120 wine "$inst/disk_monitor.exe" history </dev/null 2>&1 | text) || true
if [[ -s $data/history.jsonl ]] && [[ -n $said ]] && ! grep -q "Brak historii" <<<"$said"; then
  echo "ok: a user's history command reads the service's history: $(head -n1 <<<"$said")"
else
  echo "note: the history command says: $(head -n3 <<<"$said")"
fi
cp "$data/config.json" "$work/config.before"
cp "$data/history.jsonl" "$work/history.before" 2>/dev/null || : >"$work/history.before"
[[ -f $data/state.json ]] || fail "no state.json after the pass"
starts_before=$(count_log "Kelvane start. Interwal: 60 min")
pid_before=$(service_pid)
state_stamp=$(stat -c %Y.%s "$data/state.json")
sleep 1   # a pass of the new program gives state.json another time stamp

echo "== the next build over it, with the service and a tray running"
next=$work/next-stage
cp -r "$stage" "$next"
# The next build's monitor: the same program with other bytes at its end
# (a PE file ignores what follows its sections).
printf 'next build %s\n' "$(date +%s%N)" >>"$next/disk_monitor.exe"
makensis -V1 -DSTAGE="$next" -DOUTFILE="$work/KelvaneSetup-next.exe" -DVERSION=99.0.0 \
  packaging/windows/kelvane.nsi >/dev/null || fail "makensis of the next build"
tray_before=""
if ((has_gui)) && [[ -n ${DISPLAY:-} ]]; then
  wine "$inst_w\\KelvaneGUI.exe" tray </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 60); do
    tray_before=$(tray_pids)
    [[ -n $tray_before ]] && break
    sleep 0.5
  done
  sleep 3   # its window made
  [[ -n $tray_before ]] && echo "tray running: pid $tray_before" || fail "the tray did not start"
else
  echo "note: no display (or no KelvaneGUI.exe): the upgrade runs without a tray"
fi
t_up=$SECONDS
timeout 300 wine "$work/KelvaneSetup-next.exe" /S </dev/null || fail "the upgrade's exit status $?"
echo "upgrade: $((SECONDS - t_up)) s"
cmp -s "$next/disk_monitor.exe" "$inst/disk_monitor.exe" && echo "ok: the new disk_monitor.exe is installed" ||
  fail "disk_monitor.exe was not replaced"
version=$(wine reg query "$uninst_key" /v DisplayVersion </dev/null 2>/dev/null | text | sed -n 's/.*REG_SZ *//p') || true
[[ $version == 99.0.0 ]] || fail "DisplayVersion '$version' after the upgrade"
if wait_running && wait_log_count "Kelvane start. Interwal: 60 min" "$starts_before"; then
  pid_after=$(service_pid)
  echo "ok: the service runs again, started from the new program (pid $pid_before -> $pid_after)"
  [[ -n $pid_after && $pid_after != "$pid_before" ]] || fail "the service process did not change"
else
  fail "the service did not start again after the upgrade"
fi
grep -q 'ImagePath.*Program Files\\Kelvane\\disk_monitor.exe" service' \
  <<<"$(wine reg query "$svc_key" /v ImagePath </dev/null 2>/dev/null | text)" || fail "program line after the upgrade"
cmp -s "$work/config.before" "$data/config.json" && echo "ok: config.json kept" || fail "config.json changed"
if [[ -s $work/history.before ]]; then
  head -c "$(stat -c %s "$work/history.before")" "$data/history.jsonl" | cmp -s - "$work/history.before" &&
    echo "ok: history.jsonl kept ($(wc -l <"$data/history.jsonl") lines)" || fail "history.jsonl lost lines"
fi
[[ -f $data/state.json ]] && echo "ok: state.json kept" || fail "state.json lost"
if [[ -n $tray_before ]]; then
  tray_after=""
  for _ in $(seq 1 40); do
    tray_after=$(tray_pids)
    [[ -n $tray_after && $tray_after != "$tray_before" ]] && break
    sleep 0.5
  done
  for p in $tray_before; do
    [[ -d /proc/$p ]] && fail "the old tray (pid $p) still runs"
  done
  [[ -n $tray_after && $tray_after != "$tray_before" ]] && echo "ok: the tray was closed and started again (pid $tray_after)" ||
    fail "no tray after the upgrade"
fi
[[ -e $inst/KelvaneGUI.exe.old || -e $inst/disk_monitor.exe.old ]] && echo "note: a program was moved aside: $(ls "$inst")"

echo "== the service's settings, read back through the service manager"
said=$(wine "$inst/disk_monitor.exe" setup check </dev/null 2>&1 | text) && rc=0 || rc=$?
printf '%s\n' "$said" | sed 's/^/  /'
((rc == 0)) && echo "ok: what was read back is what was asked" || fail "setup check: exit status $rc"
grep -q '^program: "C:\\Program Files\\Kelvane\\disk_monitor.exe" service$' <<<"$said" || fail "program not read back"
grep -q "^zrodlo zdarzen: C:\\\\Program Files\\\\Kelvane\\\\disk_monitor.exe$" <<<"$said" ||
  fail "the event log source is not registered with the monitor as its message file"
if grep -q "^nie odczytano: " <<<"$said"; then
  echo "note: this Wine keeps no $(sed -n 's/^nie odczytano: //p' <<<"$said") (real Windows keeps all)"
fi
wait_pass "$state_stamp" && echo "ok: the new program ran a pass" || fail "no pass with the new program"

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
wine reg query "$event_key" >/dev/null 2>&1 && fail "event log source left after uninstall"
[[ -n $(tray_pids) ]] && fail "a tray still runs after uninstall"
[[ -f $data/keep-me.txt && -f $data/config.json && -f $data/state.json ]] &&
  echo "ok: uninstalled, the data directory kept" || fail "the data directory was not kept"

echo "== installed again: the configuration is found"
starts_before=$(count_log "Kelvane start. Interwal: 60 min")
waits_before=$(count_log "czekam na konfiguracje")
timeout 300 wine "$build/KelvaneSetup.exe" /S </dev/null || fail "reinstall exit status $?"
if wait_running && wait_log_count "Kelvane start. Interwal: 60 min" "$starts_before"; then
  (($(count_log "czekam na konfiguracje") == waits_before)) && echo "ok: the service started with the kept config.json" ||
    fail "the reinstalled service waited for a configuration"
else
  fail "the reinstalled service did not start with its configuration"
fi

echo "== the uninstaller's data choice"
# What the uninstaller runs: silent keeps whatever it is told; the ticked
# box of an interactive uninstall removes the data.
said=$(wine "$inst/disk_monitor.exe" setup remove --silent --remove-data </dev/null 2>&1 | text) || true
[[ -f $data/config.json ]] && echo "ok: silent: $said" || fail "a silent uninstall removed the data"
wine reg query "$svc_key" >/dev/null 2>&1 && fail "setup remove left the service"
cp "$inst/disk_monitor.exe" "$work/"
timeout 120 wine "$inst/uninstall.exe" /S </dev/null || true
for _ in $(seq 1 120); do
  [[ ! -e $inst/disk_monitor.exe ]] && break
  sleep 0.5
done
said=$(wine "$work/disk_monitor.exe" setup remove --remove-data </dev/null 2>&1 | text) || true
[[ ! -e $data ]] && echo "ok: the box ticked: $said" || fail "the ticked box left the data: $said"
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
kill $keeper 2>/dev/null || true
echo "installer life under Wine: $((SECONDS - started)) s"
exit $failed
