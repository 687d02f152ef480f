#!/usr/bin/env bash
# The monitor against Debian 12's own smartctl on disks that QEMU emulates:
# a Debian 12 guest (scripts/qemu/build-guest.sh, cached under
# ~/.cache/kelvane keyed by that script's hash) with an AHCI SATA disk, an
# NVMe disk and a SCSI disk on virtio-scsi, the built kelvane package
# installed in it, faults injected from the host over QMP, and the mails
# caught by the test SMTP server on the host's 127.0.0.1, which the guest
# reaches as 10.0.2.2 through QEMU's user network. Each scenario asserts
# the records (smart_data.json), the state (state.json) and the mails; the
# stage prints each result with its seconds and fails on any failure.
# KVM is used when a short timed boot shows it works (a nested KVM can hang
# a stock kernel early), else TCG.
# Usage: scripts/test-qemu.sh [kelvane_*.deb]  (after scripts/install-deps.sh --test;
#        without a package, scripts/package-deb.sh builds one)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

deb=${1:-}
if [[ -z $deb ]]; then
    deb=$(bash scripts/package-deb.sh | tail -n 2 | head -n 1)
fi
[[ -f $deb ]] || { echo "test-qemu: no package at $deb" >&2; exit 1; }

key=$(cat scripts/qemu/build-guest.sh scripts/qemu/guest-init.sh | sha256sum | cut -c1-16)
guest=${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/qemu-guest-$key
if [[ ! -f $guest/initrd ]]; then
    echo "== building the guest ($guest)"
    t0=$SECONDS
    bash scripts/qemu/build-guest.sh "$guest"
    echo "guest built in $((SECONDS - t0)) s"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-qemu.XXXXXX")
share=$work/share
mkdir -p "$share/cmd" "$work/mail"
cp "$deb" "$share/kelvane.deb"
qemu_pid='' smtp_pid=''
cleanup() {
    [[ -n $qemu_pid ]] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
    [[ -n $smtp_pid ]] && kill "$smtp_pid" 2>/dev/null && wait "$smtp_pid" 2>/dev/null
    if [[ ${KEEP_QEMU_WORK:-} ]]; then echo "work kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Waits until COMMAND succeeds, at most SECONDS; false when it never did.
wait_for() {  # wait_for SECONDS COMMAND...
    local limit=$(( SECONDS + $1 )); shift
    until "$@"; do
        (( SECONDS < limit )) || return 1
        sleep 0.2
    done
}

for i in 1 2 3; do truncate -s 1G "$work/disk$i.img"; done

# start_qemu ACCEL: boots the guest in the background.
start_qemu() {
    rm -f "$share/ready" "$work/qmp.sock"
    : >"$work/console.log"
    qemu-system-x86_64 -machine "pc,accel=$1" -m 768 -smp 1 -display none -no-reboot \
        -kernel "$guest/vmlinuz" -initrd "$guest/initrd" -append "console=ttyS0 panic=-1 rdinit=/init" \
        -serial "file:$work/console.log" -monitor none -qmp "unix:$work/qmp.sock,server=on,wait=off" \
        -nic user,model=e1000 \
        -virtfs "local,path=$share,mount_tag=host,security_model=none,id=host" \
        -blockdev "driver=file,filename=$work/disk1.img,node-name=sata0" \
        -blockdev "driver=file,filename=$work/disk2.img,node-name=nvm0" \
        -blockdev "driver=file,filename=$work/disk3.img,node-name=scsi0" \
        -device ahci,id=ahci0 -device "ide-hd,bus=ahci0.0,drive=sata0,serial=KLV-SATA-0001,model=KELVANE QEMU SATA" \
        -device nvme,id=nvme0,drive=nvm0,serial=KLVNVME0001 \
        -device virtio-scsi-pci,id=vscsi0 -device scsi-hd,id=scsihd0,bus=vscsi0.0,drive=scsi0,serial=KLV-SCSI-0001 \
        >"$work/qemu.log" 2>&1 &
    qemu_pid=$!
}
stop_qemu() {
    [[ -n $qemu_pid ]] || return 0
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=''
}
booted() { [[ -f $share/ready ]]; }

echo "== booting the guest"
t0=$SECONDS
accel=tcg
if [[ -e /dev/kvm ]]; then
    start_qemu kvm
    if wait_for 30 booted; then accel=kvm; else
        echo "KVM did not boot the guest within 30 s (last console line: $(tail -n 1 "$work/console.log")); using TCG"
        stop_qemu
    fi
fi
if [[ $accel == tcg ]]; then
    start_qemu tcg
    wait_for 600 booted || { echo "FAILED: the guest did not boot"; tail -n 20 "$work/console.log"; exit 1; }
fi
echo "guest up with $accel in $((SECONDS - t0)) s"

# QMP: one command (JSON), its answer on stdout; events are passed over.
qmp() {
    python3 - "$work/qmp.sock" "$1" <<'EOF'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
f = s.makefile("rw")
def answer():
    while True:
        m = json.loads(f.readline())
        if "return" in m or "error" in m:
            return m
f.readline()
f.write(json.dumps({"execute": "qmp_capabilities"}) + "\n"); f.flush(); answer()
f.write(sys.argv[2] + "\n"); f.flush()
m = answer()
print(json.dumps(m))
sys.exit(1 if "error" in m else 0)
EOF
}

# Runs a shell script in the guest; its output on stdout, its exit status returned.
n=0
guest() {
    n=$((n + 1))
    printf '%s\n' "$1" >"$share/cmd/$n.tmp"
    mv "$share/cmd/$n.tmp" "$share/cmd/$n.sh"
    wait_for "${2:-300}" test -f "$share/cmd/$n.rc" || { echo "guest command $n did not finish"; return 1; }
    cat "$share/cmd/$n.out"
    return "$(cat "$share/cmd/$n.rc")"
}

python3 tests/tools/smtp_server.py --out "$work/mail" >"$work/smtp.log" 2>&1 &
smtp_pid=$!
wait_for 30 grep -q '^READY' "$work/smtp.log" || { echo "FAILED: SMTP server"; exit 1; }
port=$(awk '/^READY/ {print $2; exit}' "$work/smtp.log")

echo "== installing the package in the guest"
guest "dpkg -i /host/kelvane.deb && smartctl --version | head -n 1" || { echo "FAILED: dpkg -i"; exit 1; }

# The configuration of every pass; EXTRAS is the "extras" section.
configure() {  # configure EXTRAS_JSON
    guest "cat >/etc/disk-monitor/config.json <<'EOF'
{\"check_interval_minutes\": 60,
 \"email\": {\"enabled\": true, \"smtp_host\": \"10.0.2.2\", \"smtp_port\": $port, \"use_tls\": false, \"use_ssl\": false,
           \"username\": \"\", \"password\": \"\", \"from\": \"monitor@guest.test\", \"to\": [\"admin@example.test\"]},
 \"extras\": $1}
EOF
chmod 600 /etc/disk-monitor/config.json" >/dev/null
}

# One pass as an administrator runs it; copies what it wrote to the share.
pass() {
    guest "disk_monitor once >/dev/null 2>&1; rc=\$?
cp /etc/disk-monitor/state.json /etc/disk-monitor/smart_data.json /etc/disk-monitor/disk_monitor.log /host/ 2>/dev/null
exit \$rc" 600
}

mails() { ls "$work/mail" | grep -c '^msg-.*\.json$' || true; }
mail_subject() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["parsed"]["subject"])' "$work/mail/msg-$1.json"; }

# check_json FILE PYTHON_EXPRESSION: the expression over `d` (the document) is true.
check_json() {
    python3 - "$1" "$2" <<'EOF' || { echo "  not true of $(basename "$1"): $2"; return 1; }
import json, sys
d = json.load(open(sys.argv[1]))
sys.exit(0 if eval(sys.argv[2]) else 1)
EOF
}
models() { check_json "$share/smart_data.json" "[r['model'] for r in d] == $1"; }
problems() {  # problems KEY PYTHON_LIST
    check_json "$share/state.json" "d.get('$1', {}).get('problems') == $2"
}
mailed() {  # mailed COUNT [SUBJECT_PART]: COUNT mails so far, the last one's subject holding SUBJECT_PART
    wait_for 10 test "$(mails)" -ge "$1" || true
    [[ $(mails) -eq $1 ]] || { echo "  mails: $(mails), expected $1"; return 1; }
    [[ -z ${2:-} ]] || mail_subject "$1" | grep -qF "$2" || { echo "  subject: $(mail_subject "$1")"; return 1; }
}
logged() { grep -qF "$1" "$share/disk_monitor.log" || { echo "  not logged: $1"; return 1; }; }

ALL='["KELVANE QEMU SATA", "QEMU QEMU HARDDISK", "QEMU NVMe Ctrl"]'

scenario_healthy() {
    configure '{"alert_missing_disk": true, "notify_resolved": true}'
    pass && pass && models "$ALL" && mailed 0 &&
        problems KLV-SATA-0001 '[]' && problems KLV-SCSI-0001 '[]' && problems KLVNVME0001 '[]' &&
        check_json "$share/state.json" "sorted(d['known_disks']) == sorted(['KLV-SATA-0001', 'KLV-SCSI-0001', 'KLVNVME0001']) or len(d['known_disks']) == 3"
}
scenario_nvme_critical_warning() {
    qmp '{"execute": "qom-set", "arguments": {"path": "/machine/peripheral/nvme0", "property": "smart_critical_warning", "value": 4}}' >/dev/null &&
        pass && models "$ALL" && mailed 1 "NVMe critical warning flaga: 4" &&
        problems KLVNVME0001 '["Status SMART: FAILED (dysk zglasza awarie!)", "NVMe critical warning flaga: 4"]'
}
scenario_nvme_warning_cleared() {
    qmp '{"execute": "qom-set", "arguments": {"path": "/machine/peripheral/nvme0", "property": "smart_critical_warning", "value": 0}}' >/dev/null &&
        pass && mailed 2 "Rozwiazane" && problems KLVNVME0001 '[]'
}
scenario_nvme_unplugged() {
    qmp '{"execute": "device_del", "arguments": {"id": "nvme0"}}' >/dev/null &&
        guest 'for i in $(seq 300); do [ -e /dev/nvme0 ] || exit 0; sleep 0.1; done; exit 1' >/dev/null &&
        pass && models '["KELVANE QEMU SATA", "QEMU QEMU HARDDISK"]' && mailed 3 "Dysk zniknal: QEMU NVMe Ctrl" &&
        problems KLVNVME0001 '["Dysk zniknal: QEMU NVMe Ctrl (SN KLVNVME0001)"]'
}
scenario_nvme_back() {
    qmp '{"execute": "device_add", "arguments": {"driver": "nvme", "id": "nvme0", "drive": "nvm0", "serial": "KLVNVME0001"}}' >/dev/null &&
        guest 'for i in $(seq 300); do [ -e /dev/nvme0 ] && exit 0; sleep 0.1; done; exit 1' >/dev/null &&
        pass && models "$ALL" && mailed 4 "Rozwiazane" && problems KLVNVME0001 '[]'
}
scenario_scsi_unplugged() {
    qmp '{"execute": "device_del", "arguments": {"id": "scsihd0"}}' >/dev/null &&
        guest 'for i in $(seq 300); do [ -e /dev/sdb ] || exit 0; sleep 0.1; done; exit 1' >/dev/null &&
        pass && models '["KELVANE QEMU SATA", "QEMU NVMe Ctrl"]' && mailed 5 "Dysk zniknal: QEMU QEMU HARDDISK" &&
        problems KLV-SCSI-0001 '["Dysk zniknal: QEMU QEMU HARDDISK (SN KLV-SCSI-0001)"]'
}
scenario_self_tests() {
    configure '{"alert_missing_disk": true, "notify_resolved": true, "self_test_short_every_days": 7, "alert_self_test": true}'
    pass && logged "Uruchomiono test SMART short dysku /dev/sda" &&
        ! grep -qF "Uruchomiono test SMART short dysku /dev/nvme0" "$share/disk_monitor.log" &&
        check_json "$share/state.json" "'short' in d['KLV-SATA-0001']['self_test']" &&
        check_json "$share/state.json" "d['KLVNVME0001']['self_test'] == {'unavailable': True}" &&
        check_json "$share/smart_data.json" "[r['self_test'] for r in d if r['device'] == '/dev/nvme0'] == [{'unavailable': 'smartctl 7.3 nie obsluguje testow NVMe'}]"
}

failed=0
for s in healthy nvme_critical_warning nvme_warning_cleared nvme_unplugged nvme_back scsi_unplugged self_tests; do
    t0=$SECONDS
    # Not in a subshell: the guest's command numbers run on.
    if "scenario_$s" >"$work/scenario.out" 2>&1; then
        echo "ok: $s ($((SECONDS - t0)) s)"
    else
        failed=$((failed + 1))
        echo "FAILED: $s ($((SECONDS - t0)) s)"
        sed 's/^/  /' "$work/scenario.out"
    fi
done
echo "qemu stage ($accel): $failed failed"
[[ $failed -eq 0 ]]
