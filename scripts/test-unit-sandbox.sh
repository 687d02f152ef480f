#!/usr/bin/env bash
# Runs the installed disk-monitor unit under a real systemd, for machines
# where systemd is not PID 1 (containers, CI): boots this machine's own /usr
# in a systemd-nspawn container with an empty /etc and checks, from inside,
# that the hardened unit creates its data directory 0711, runs smartctl,
# completes a pass, sends its e-mail (to an SMTP server on 127.0.0.1 here),
# writes its metrics file into the node exporter's textfile folder,
# keeps only its three capabilities and stops cleanly within TimeoutStopSec.
# Called by scripts/test-deb.sh while the package is installed.
# Exit status: 0 passed, 1 failed, 2 could not boot a container here (skipped).
set -euo pipefail

if [[ $(readlink /lib) != usr/lib ]]; then
    echo "SKIPPED: /lib is not merged into /usr, so the container would not see the unit"
    exit 2
fi
for tool in systemd-nspawn /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 2; }
done

work=$(mktemp -d)
smtp_pid=""
# Without a systemd to hand them to, systemd-nspawn leaves its folders in
# /run and its control groups behind; whatever of these this run adds, it
# removes.
leftovers() {
    ls -d /run/systemd/nspawn /run/systemd/nspawn-root 2>/dev/null || true
    find /sys/fs/cgroup -maxdepth 4 -type d \( -name payload -o -name supervisor \) 2>/dev/null || true
}
leftovers | sort >"$work/leftovers-before"
cleanup() {
    if [[ -n $smtp_pid ]]; then kill "$smtp_pid" 2>/dev/null || true; fi
    local p
    leftovers | sort | comm -13 "$work/leftovers-before" - | while read -r p; do
        if [[ $p == /sys/* ]]; then
            find "$p" -depth -type d -exec rmdir {} \; 2>/dev/null || true
        else
            rm -rf "$p"
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

# An SMTP server for the pass's e-mail; it prints what it receives.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" >"$work/smtp.txt" 2>&1 &
smtp_pid=$!

mkdir -p "$work/system/disk-monitor.service.d" "$work/system/multi-user.target.wants" "$work/probe" "$work/out"
# smartctl run once inside the very same sandbox, before the monitor starts.
cat >"$work/system/disk-monitor.service.d/probe.conf" <<'EOF'
[Service]
ExecStartPre=/bin/sh -c '/usr/sbin/smartctl --scan-open >/etc/disk-monitor/smartctl.txt 2>&1; echo "status $?" >>/etc/disk-monitor/smartctl.txt'
EOF
cat >"$work/system/kelvane-probe.service" <<'EOF'
[Unit]
Wants=disk-monitor.service
After=disk-monitor.service
[Service]
Type=oneshot
ExecStart=/bin/sh /opt/probe/probe.sh
EOF
ln -s ../kelvane-probe.service "$work/system/multi-user.target.wants/"
# The node exporter's textfile folder, as its package makes it, before the monitor starts.
cat >"$work/system/textfile-folder.service" <<'EOF'
[Unit]
Before=disk-monitor.service
[Service]
Type=oneshot
ExecStart=/bin/mkdir -p /var/lib/prometheus/node-exporter
EOF
ln -s ../textfile-folder.service "$work/system/multi-user.target.wants/"
printf '{"notify": {"send_ok_report": true}, "email": {"enabled": true, "smtp_host": "127.0.0.1", "smtp_port": %s,
  "use_tls": false, "use_ssl": false, "from": "monitor@example.com", "to": ["owner@example.com"]},
  "extras": {"prometheus_textfile": "/var/lib/prometheus/node-exporter/kelvane.prom"}}\n' "$port" \
    >"$work/probe/config.json"
cat >"$work/probe/probe.sh" <<'EOF'
# Inside the container, outside the unit's sandbox.
D=/etc/disk-monitor
out=/out/result
say() { echo "$1" >>$out; }
say "dir_mode=$(stat -c %a $D 2>/dev/null || echo missing)"
say "smartctl=$(tail -n 1 $D/smartctl.txt 2>/dev/null || echo 'not run')"
# The service waits for its configuration in 30-second steps.
(umask 077 && cp /opt/probe/config.json $D/config.json)
for _ in $(seq 100); do
    grep -q 'E-mail wyslany' $D/disk_monitor.log 2>/dev/null && break
    sleep 1
done
# The metrics file follows the e-mail in the same pass.
metrics=/var/lib/prometheus/node-exporter/kelvane.prom
for _ in $(seq 20); do [ -s $metrics ] && break; sleep 0.5; done
say "metrics=$(grep -c '^kelvane_pass_timestamp_seconds ' $metrics 2>/dev/null || echo 0)"
say "metrics_warnings=$(grep -c 'Nie zapisano pliku metryk' $D/disk_monitor.log)"
say "passes=$(grep -c 'Zapisano smart_data.json' $D/disk_monitor.log)"
say "mails=$(grep -c 'E-mail wyslany' $D/disk_monitor.log)"
say "state_mode=$(stat -c %a $D/state.json 2>/dev/null || echo missing)"
pid=$(systemctl show -p MainPID --value disk-monitor)
# (no awk: /etc/alternatives is empty in here)
say "caps=$(sed -n 's/^CapEff:[[:space:]]*//p' /proc/$pid/status)"
say "no_new_privs=$(sed -n 's/^NoNewPrivs:[[:space:]]*//p' /proc/$pid/status)"
say "seccomp=$(sed -n 's/^Seccomp:[[:space:]]*//p' /proc/$pid/status)"
say "active=$(systemctl is-active disk-monitor)"
t0=$(date +%s%N)
systemctl stop disk-monitor
say "stop_ms=$((($(date +%s%N) - t0) / 1000000))"
say "result=$(systemctl show -p Result --value disk-monitor)"
say "restarts=$(systemctl show -p NRestarts --value disk-monitor)"
cp $D/disk_monitor.log $D/smartctl.txt /out/ 2>/dev/null
journalctl -u disk-monitor --no-pager >/out/journal.txt 2>&1
say "done=1"
systemctl poweroff
EOF

echo "== booting /usr in a container"
timeout 240 systemd-nspawn --quiet --register=no --keep-unit --machine=kelvane-unit-test \
    --capability=CAP_SYS_RAWIO --directory=/ --volatile=yes \
    --bind-ro="$work/system:/etc/systemd/system" --bind-ro="$work/probe:/opt/probe" --bind="$work/out:/out" \
    --boot systemd.firstboot=off >"$work/boot.txt" 2>&1 || true
if ! grep -q 'Welcome to' "$work/boot.txt"; then
    echo "SKIPPED: systemd-nspawn could not boot a container here:"
    tail -n 5 "$work/boot.txt"
    exit 2
fi

passed=0 failed=0
value() { sed -n "s/^$1=//p" "$work/out/result" 2>/dev/null | tail -n 1; }
expect() {  # expect KEY TEST WANTED DESCRIPTION
    local got; got=$(value "$1")
    if test "$got" "$2" "$3"; then passed=$((passed + 1)); echo "ok: $4 ($1=$got)"
    else failed=$((failed + 1)); echo "FAILED: $4 ($1=${got:-none}, wanted $2 $3)"; fi
}
stop_limit=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)s\{0,1\}$/\1/p' /lib/systemd/system/disk-monitor.service)
expect done = 1 "the probe inside the container finished"
expect dir_mode = 711 "systemd created /etc/disk-monitor with mode 0711"
expect smartctl = "status 0" "smartctl --scan-open ran inside the sandbox"
expect passes -ge 1 "the service completed a pass"
expect mails -ge 1 "the pass sent its e-mail"
expect metrics = 1 "the pass wrote its metrics file into /var/lib/prometheus/node-exporter"
expect metrics_warnings = 0 "no \"Nie zapisano pliku metryk\" warning (read-only file system)"
expect state_mode = 644 "the state the service writes is 0644 (the windows of other accounts read it)"
expect caps = 0000000008220000 "capabilities are CAP_SYS_RAWIO, CAP_SYS_ADMIN and CAP_MKNOD only"
expect no_new_privs = 1 "no new privileges"
expect seccomp = 2 "system call filter in force"
expect active = active "the service was running"
expect stop_ms -lt $((${stop_limit:-0} * 1000)) "systemctl stop ended within TimeoutStopSec=${stop_limit}s"
expect result = success "the service stopped with success"
expect restarts = 0 "no restart"
if grep -q '^Subject: ' "$work/smtp.txt"; then
    passed=$((passed + 1)); echo "ok: the SMTP server received: $(grep -m1 '^Subject: ' "$work/smtp.txt")"
else
    failed=$((failed + 1)); echo "FAILED: the SMTP server received nothing"
fi
if ((failed)); then
    echo "-- journal of disk-monitor:"; cat "$work/out/journal.txt" 2>/dev/null || true
    echo "-- smartctl in the sandbox:"; cat "$work/out/smartctl.txt" 2>/dev/null || true
    echo "-- end of the container's console:"; tail -n 30 "$work/boot.txt"
fi
echo "unit under systemd: $passed passed, $failed failed"
((failed == 0))
