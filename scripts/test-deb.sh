#!/usr/bin/env bash
# Builds the Debian package and checks it the way an administrator meets it:
# lintian, the unit (systemd-analyze verify and security), then install,
# files and modes, the programs from PATH, how fast SIGTERM stops the
# service, upgrade, remove (configuration kept), reinstall and purge
# (nothing left). The install part needs root, kelvane not installed and
# nothing in /etc/disk-monitor; it always ends with a purge, so the machine
# is left as it was. Without a running systemd this is said, and the unit
# runs under a systemd booted in a container instead.
# Usage: scripts/test-deb.sh   (after scripts/install-deps.sh --test)
set -euo pipefail
cd "$(dirname "$0")/.."

# The highest exposure score (systemd-analyze security, times ten) the unit
# may reach; the unit scores 2.6 now.
MAX_EXPOSURE=26
UNIT=disk-monitor.service
DATA=/etc/disk-monitor

passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}
mode_of() { stat -c '%a %U:%G' "$1" 2>/dev/null || echo missing; }
finish() {
    echo "package checks: $passed passed, $failed failed"
    [[ $failed -eq 0 ]]
}

deb=$(bash scripts/package-deb.sh | tail -n 1)
echo "== package $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"
version=$(dpkg-deb -f "$deb" Version)
check "file name is kelvane_<version>_amd64.deb" test "$(basename "$deb")" = "kelvane_${version}_amd64.deb"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in smartmontools ca-certificates libcurl4 libc6; do
    check "depends on $dep" grep -qE "(^|, )$dep( |,|$)" <<<"$depends"
done

echo "== lintian"
# Errors fail the run; every warning that stays is explained in docs/packaging.md.
lintian_out=$(lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[[ -n $lintian_out ]] && printf '%s\n' "$lintian_out"
check "lintian reports no error" bash -c '! grep -q "^E: " <<<"$1"' _ "$lintian_out"

work=$(mktemp -d)
installed=0
stop_pid=""
restore_data=""
# systemd-analyze leaves a stamp file in /run when no systemd runs.
stamp=/run/systemd/systemd-units-load
stamp_was_there=0
[[ -e $stamp ]] && stamp_was_there=1
cleanup() {
    ((stamp_was_there)) || rm -f "$stamp"
    if [[ -n $stop_pid ]]; then kill "$stop_pid" 2>/dev/null || true; fi
    if ((installed)); then dpkg --purge kelvane >/dev/null 2>&1 || true; fi
    if [[ -n $restore_data && ! -e $DATA ]]; then
        read -r mode uid gid <<<"$restore_data"
        mkdir -m "$mode" "$DATA" && chown "$uid:$gid" "$DATA"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The unit as packaged, checked before anything is installed.
unit_dir=$work/unit
mkdir "$unit_dir"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unit_dir" ./lib/systemd/system/$UNIT
unit=$unit_dir/lib/systemd/system/$UNIT
echo "== systemd-analyze security --offline=true"
security=$(systemd-analyze security --offline=true "$unit" 2>&1) || true
printf '%s\n' "$security" | grep -E '^(✗|→)'
score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
check "exposure score ${score:-?} is at most $((MAX_EXPOSURE / 10)).$((MAX_EXPOSURE % 10))" \
    systemd-analyze security --offline=true --threshold="$MAX_EXPOSURE" "$unit" >/dev/null 2>&1
stop_limit=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)s\{0,1\}$/\1/p' "$unit")
check "unit has a TimeoutStopSec in seconds (${stop_limit:-none})" test -n "$stop_limit"

# ---- install, use, remove, purge ---------------------------------------------
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIPPED install and removal: they need root"
    finish; exit
fi
if dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -qv 'not-installed'; then
    echo "SKIPPED install and removal: kelvane is already installed here and is not touched"
    finish; exit
fi
# An empty data directory is what any run of the monitor outside the package
# leaves behind (it creates the folder at start): it is put aside and made
# again as it was at the end. Anything in it is someone's data: not touched.
if [[ -d $DATA && ! -L $DATA && -z $(ls -A "$DATA") ]]; then
    restore_data=$(stat -c '%a %u %g' "$DATA")
    rmdir "$DATA"
    echo "note: an empty $DATA (mode ${restore_data%% *}) is put aside and made again at the end"
elif [[ -e $DATA || -L $DATA ]]; then
    echo "SKIPPED install and removal: $DATA holds someone's data and is not touched"
    finish; exit
fi

if [[ -d /run/systemd/system ]]; then
    systemd_runs=1
    echo "== systemd runs as PID 1: the unit is started, stopped and checked"
else
    systemd_runs=0
    echo "== systemd does not run here (PID 1 is $(cat /proc/1/comm)): the maintainer scripts only"
    echo "   enable the unit for the next boot; starting and stopping it is not tested"
fi

# What the package may touch, listed before and compared after the purge.
snapshot() {
    find /etc /lib/systemd /usr/bin /usr/sbin /usr/share/doc /usr/share/man /var/lib/systemd \
        -xdev -printf '%p %m\n' 2>/dev/null | sort
}
snapshot >"$work/before"

echo "== dpkg -i"
installed=1
check "dpkg -i installs the package" dpkg -i "$deb"
for f in /usr/bin/disk_monitor /usr/bin/setup_email /lib/systemd/system/$UNIT /usr/share/doc/kelvane/copyright \
    /usr/share/doc/kelvane/changelog.gz /usr/share/doc/kelvane/README.md /usr/share/man/man8/disk_monitor.8.gz \
    /usr/share/man/man8/setup_email.8.gz; do
    check "installed $f" test -f "$f"
done
check "$DATA is 711 root:root ($(mode_of $DATA))" test "$(mode_of $DATA)" = "711 root:root"
check "unit enabled for multi-user.target" \
    test "$(readlink /etc/systemd/system/multi-user.target.wants/$UNIT)" = "/lib/systemd/system/$UNIT"
check "systemd-analyze verify accepts the installed unit" systemd-analyze verify /lib/systemd/system/$UNIT
if ((systemd_runs)); then
    check "service is running after install" systemctl is-active --quiet $UNIT
fi

# The programs as an administrator runs them: from PATH, in a clean environment.
as_admin() { env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
echo "== setup_email and disk_monitor diag from PATH"
check "setup_email writes a configuration" \
    as_admin setup_email --user monitor@example.com --pass 'not a real password' --to owner@example.com --host 127.0.0.1 --port 1
check "config.json is 600 root:root ($(mode_of $DATA/config.json))" test "$(mode_of $DATA/config.json)" = "600 root:root"
check "$DATA is still 711 root:root" test "$(mode_of $DATA)" = "711 root:root"
as_admin disk_monitor diag >"$work/diag" 2>&1 && diag_rc=0 || diag_rc=$?
cat "$work/diag"
check "disk_monitor diag exits 0 (got $diag_rc)" test "$diag_rc" -eq 0
check "disk_monitor diag names the smartctl it found" grep -qx 'smartctl: /usr/sbin/smartctl' "$work/diag"
check "disk_monitor diag runs the address tests" grep -qxF '=== TESTY ADRESOW (ktory daje SMART=TAK) ===' "$work/diag"
config_sum=$(sha256sum <"$DATA/config.json")

if ((systemd_runs)); then
    echo "== the unit under this machine's systemd"
    check "service is still running" systemctl is-active --quiet $UNIT
else
    echo "== the unit under a systemd booted in a container"
    bash scripts/test-unit-sandbox.sh && sandbox_rc=0 || sandbox_rc=$?
    case $sandbox_rc in
    0) ok "the hardened unit works under systemd" ;;
    2) echo "(not counted: no container could be booted here)" ;;
    *) bad "the hardened unit under systemd, see above" ;;
    esac
fi

# SIGTERM in the middle of a pass (smartctl still running) must end the
# service well within TimeoutStopSec. The installed program runs on a data
# directory of its own with a smartctl that never answers.
echo "== stop time of the service in the middle of a pass"
mkdir -m 0700 "$work/data"
printf '#!/bin/sh\necho $$ >%s/smartctl.pid\nexec sleep 300\n' "$work" >"$work/smartctl"
chmod 0755 "$work/smartctl"
printf '{"smartctl_path": "%s/smartctl", "email": {"enabled": false}}\n' "$work" >"$work/data/config.json"
KELVANE_DATA_DIR=$work/data /usr/bin/disk_monitor service >/dev/null 2>&1 &
stop_pid=$!
for _ in $(seq 200); do [[ -s $work/smartctl.pid ]] && break; sleep 0.05; done
check "the service started a pass" test -s "$work/smartctl.pid"
t0=$(date +%s%N)
kill -TERM "$stop_pid"
wait "$stop_pid" && stop_rc=0 || stop_rc=$?
stop_pid=""
stop_ms=$((($(date +%s%N) - t0) / 1000000))
echo "SIGTERM during a pass: stopped in $stop_ms ms with status $stop_rc (TimeoutStopSec=${stop_limit}s)"
check "stopped with status 0" test "$stop_rc" -eq 0
check "stopped in under a fifth of TimeoutStopSec" test "$stop_ms" -lt $((${stop_limit:-0} * 200))
gone() {  # the pid has exited (a zombie waiting for init counts as exited)
    local state
    for _ in $(seq 20); do
        state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 0
        [[ $state == Z ]] && return 0
        sleep 0.05
    done
    return 1
}
check "the running smartctl was killed too" gone "$(cat "$work/smartctl.pid")"

echo "== upgrade (the same version again)"
check "dpkg -i over the installed package" dpkg -i "$deb"
check "configuration unchanged by the upgrade" test "$(sha256sum <"$DATA/config.json")" = "$config_sum"

echo "== dpkg -r"
if ((systemd_runs)); then
    check "service is running before remove" systemctl is-active --quiet $UNIT
fi
check "dpkg -r removes the package" dpkg -r kelvane
check "programs are gone" bash -c '! test -e /usr/bin/disk_monitor && ! test -e /usr/bin/setup_email'
check "unit is gone" test ! -e /lib/systemd/system/$UNIT
check "$DATA is kept, 711 root:root" test "$(mode_of $DATA)" = "711 root:root"
check "config.json is kept unchanged, 600 root:root" \
    test "$(mode_of $DATA/config.json) $(sha256sum <"$DATA/config.json")" = "600 root:root $config_sum"
check "package is left in config-files state" \
    test "$(dpkg-query -W -f='${Status}' kelvane)" = "deinstall ok config-files"
if ((systemd_runs)); then
    check "service is stopped after remove" bash -c "! systemctl is-active --quiet $UNIT"
fi

echo "== dpkg -i after remove"
check "dpkg -i installs it again" dpkg -i "$deb"
check "the kept configuration is used as it is" test "$(sha256sum <"$DATA/config.json")" = "$config_sum"
check "unit enabled again" test -L /etc/systemd/system/multi-user.target.wants/$UNIT

echo "== dpkg --purge"
check "dpkg --purge purges the package" dpkg --purge kelvane
check "$DATA is gone" test ! -e $DATA
check "dpkg knows nothing of kelvane" bash -c '! dpkg-query -W -f="\${Status}" kelvane 2>/dev/null | grep -qv not-installed'
check "no maintainer scripts left" bash -c '! compgen -G "/var/lib/dpkg/info/kelvane.*" >/dev/null'
snapshot >"$work/after"
if diff "$work/before" "$work/after" >"$work/left"; then
    ok "purge leaves /etc, /lib/systemd, /usr and /var/lib/systemd as they were"
else
    bad "purge left changes behind:"
    cat "$work/left"
fi

finish
