#!/usr/bin/env bash
# disk_monitor.exe as the Windows service Kelvane under Wine's service
# manager: sc create/start/query/stop, the start line in the log, a stop that
# ends a pass at once (the stand-in smartctl hangs in its scan and must be
# killed), the exit code, and the same command run from a console.
# Usage: scripts/windows/test-service.sh BUILD_DIR WORK_DIR  (WINEPREFIX set)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/console-data"
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}
text() { tr -d '\r'; }
state_of() { wine sc query Kelvane 2>/dev/null | text | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }

echo "== wine disk_monitor.exe service, from a console"
KELVANE_DATA_DIR=$(winepath -w "$work/console-data") timeout 30 wine "$build/src/monitor/disk_monitor.exe" \
  service </dev/null >"$work/console.out" 2>&1 || true
said=$(text <"$work/console.out")
if grep -q "czekam na konfiguracje" "$work/console-data/disk_monitor.log" 2>/dev/null; then
  echo "ok: the loop runs in the console (waits for config.json)"
else
  fail "console run: $said"
fi

echo "== wine sc: the service Kelvane"
drive_c=$WINEPREFIX/drive_c
app=$drive_c/kelvane-service-test
# Wine gives services %ProgramData% as C:\users\Public, while programs
# started from here see C:\ProgramData; the service asks the system for the
# folder instead, so it must use C:\ProgramData (the other one must stay empty).
datas=("$drive_c/ProgramData/Kelvane")
data=${datas[0]}
public=$drive_c/users/Public/Kelvane
rm -rf "$public"
wine sc stop Kelvane >/dev/null 2>&1 || true
wine sc delete Kelvane >/dev/null 2>&1 || true
rm -rf "$app" "${datas[@]}"
mkdir -p "$app" "${datas[@]}"
cp "$build/src/monitor/disk_monitor.exe" "$build/tests/fake_smartctl.exe" "$app/"
# The stand-in smartctl hangs in its scan for two minutes.
cat >"$app/fake_smartctl.scenario.json" <<'JSON'
{"calls_log": "C:\\kelvane-service-test\\calls.log",
 "responses": [{"args": ["--scan", "-j"], "sleep_ms": 120000, "stdout": "{\"devices\": []}"}],
 "default": {"exit": 1}}
JSON
for d in "${datas[@]}"; do
  cat >"$d/config.json" <<'JSON'
{
  "check_interval_minutes": 60,
  "smartctl_path": "C:\\kelvane-service-test\\fake_smartctl.exe",
  "email": {"enabled": false}
}
JSON
done
log=$data/disk_monitor.log
# Wine ends its session, the service with it, once no ordinary program runs;
# one waits here for the whole test (a second stand-in smartctl told to sleep).
mkdir -p "$work/keeper"
cp "$build/tests/fake_smartctl.exe" "$work/keeper/"
echo '{"responses": [{"args": ["--keep-wine-up"], "sleep_ms": 3000000}], "default": {"exit": 1}}' \
  >"$work/keeper/fake_smartctl.scenario.json"
wine "$work/keeper/fake_smartctl.exe" --keep-wine-up </dev/null >/dev/null 2>&1 &
keeper=$!
trap 'kill $keeper 2>/dev/null || true' EXIT

wine sc create Kelvane binPath= "C:\\kelvane-service-test\\disk_monitor.exe service" start= auto \
  obj= LocalSystem </dev/null | text
wine sc start Kelvane </dev/null | text || true
for _ in $(seq 1 40); do
  [[ $(state_of) == RUNNING ]] && break
  sleep 0.5
done
st=$(state_of)
[[ $st == RUNNING ]] && echo "ok: sc query shows RUNNING" || fail "sc query shows '$st', not RUNNING"

for _ in $(seq 1 120); do
  for d in "${datas[@]}"; do [[ -f $d/disk_monitor.log ]] && log=$d/disk_monitor.log; done
  grep -q "Kelvane start. Interwal: 60 min" "$log" 2>/dev/null && [[ -s $app/calls.log ]] && break
  sleep 0.5
done
echo "the service's data directory: $(dirname "$log")"
[[ -e $public ]] && fail "the service wrote to C:\\users\\Public\\Kelvane, not C:\\ProgramData\\Kelvane"
grep -q "Kelvane start. Interwal: 60 min" "$log" 2>/dev/null && echo "ok: the log shows the start line" ||
  fail "no start line in the log"
child_running=0
if [[ -s $app/calls.log ]]; then
  child_running=1
  echo "ok: a pass is running (the stand-in smartctl hangs in --scan)"
else
  echo "note: the stand-in smartctl was not started; the log says:"
  grep -i "smartctl" "$log" | tail -n 3 || true
fi

t0=$(date +%s%N)
wine sc stop Kelvane </dev/null | text || true
# The log's stop line times the stop (each `wine sc query` costs a Wine start).
for _ in $(seq 1 80); do
  grep -q "Kelvane stop." "$log" 2>/dev/null && break
  sleep 0.25
done
elapsed_ms=$((($(date +%s%N) - t0) / 1000000))
for _ in $(seq 1 40); do
  [[ $(state_of) == STOPPED ]] && break
  sleep 0.5
done
st=$(state_of)
if [[ $st == STOPPED ]] && grep -q "Kelvane stop." "$log" && ((elapsed_ms < 10000)); then
  echo "ok: sc stop ended it in $elapsed_ms ms (STOPPED)"
else
  fail "after sc stop the state is '$st', stop line after $elapsed_ms ms"
fi
# What the manager says, not how the wine launcher itself ended (under load
# it can fail on its way out after printing everything).
said=$(wine sc query Kelvane </dev/null 2>/dev/null | text) || true
grep -E "EXIT_CODE" <<<"$said" || true
grep -q "WIN32_EXIT_CODE *: *0 " <<<"$said" || fail "exit code not 0"
grep -q "Kelvane stop." "$log" && echo "ok: the log shows the stop line" || fail "no stop line in the log"
if ((child_running)); then
  sleep 1
  if ps -eo args | grep -v grep | grep -q 'kelvane-service-test.fake_smartctl'; then
    fail "the running smartctl was not ended with the service"
  else
    echo "ok: the running smartctl ended with the service"
  fi
fi

echo "== a malformed config.json at the service's start"
# The reason goes to the log (a service has no standard error) and the
# service waits for a valid file instead of exiting into its restarts.
echo '{"check_interval_minutes": "often"' >"$data/config.json"
starts=$(grep -c "Kelvane start. Interwal" "$log" || true)
wine sc start Kelvane </dev/null | text >/dev/null || true
for _ in $(seq 1 60); do
  grep -q "Blad konfiguracji przy starcie:" "$log" 2>/dev/null && break
  sleep 0.5
done
st=$(state_of)
if grep -q "\[ERROR\] Blad konfiguracji przy starcie: .*czekam na poprawiony plik" "$log" && [[ $st == RUNNING ]]; then
  echo "ok: the reason is in the log and the service waits ($st): $(grep "Blad konfiguracji przy" "$log" | tail -n1 | cut -c1-160)"
else
  fail "malformed config.json: state '$st', log: $(tail -n 2 "$log" | text)"
fi
cat >"$data/config.json" <<'JSON'
{"check_interval_minutes": 60, "smartctl_path": "C:\\kelvane-service-test\\fake_smartctl.exe", "email": {"enabled": false}}
JSON
for _ in $(seq 1 90); do
  (($(grep -c "Kelvane start. Interwal" "$log") > starts)) && break
  sleep 0.5
done
(($(grep -c "Kelvane start. Interwal" "$log") > starts)) && echo "ok: the corrected file is taken within 30 s" ||
  fail "the corrected config.json was not taken"

echo "== a killed service takes its hung smartctl with it"
# No stop request this time: the child dies because the job that holds it
# kills everything in it when its last handle (the service's) closes.
child() { ps -eo pid,args | grep -i 'kelvane-service-test.fake_smartctl' | grep -v grep | awk '{print $1}' | head -1 || true; }
for _ in $(seq 1 60); do
  [[ -n $(child) ]] && break
  sleep 0.5
done
svc=$(ps -eo pid,args | grep -i 'kelvane-service-test.disk_monitor.exe' | grep -v grep | awk '{print $1}' | head -1 || true)
if [[ -n $(child) && -n $svc ]]; then
  kill -9 "$svc"
  for _ in $(seq 1 20); do
    [[ -z $(child) ]] && break
    sleep 0.5
  done
  [[ -z $(child) ]] && echo "ok: the hung smartctl ended with the killed service" ||
    fail "the hung smartctl outlived the killed service"
else
  echo "note: no running pass to kill (service '$svc', child '$(child)')"
fi
wine sc stop Kelvane </dev/null >/dev/null 2>&1 || true
for _ in $(seq 1 40); do
  [[ $(state_of) == STOPPED ]] && break
  sleep 0.5
done

echo "== the data directory after the service's start"
wine icacls 'C:\ProgramData\Kelvane' </dev/null 2>&1 | text | head -n 12 || true

wine sc delete Kelvane </dev/null | text || true
kill $keeper 2>/dev/null || true
wineserver -w || true
echo "--- the service's log"
cat "$log" 2>/dev/null | text || true
exit $failed
