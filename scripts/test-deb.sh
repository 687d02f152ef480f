#!/usr/bin/env bash
# Builds the Debian packages (kelvane, kelvane-gui) and checks them the way
# an administrator meets them: lintian (pedantic), the desktop entry,
# metainfo and polkit action, the unit (systemd-analyze verify and security),
# then install, files and modes, the programs from PATH, the status window on
# a virtual display from the installed files, how fast SIGTERM stops the
# service, upgrade (the administrator's mode kept), remove (configuration
# kept), reinstall and purge (nothing left), and a data directory that was
# there before the package with a dpkg-statoverride (its mode used, the
# folder kept by purge). The install part needs root, kelvane not installed and
# nothing in /etc/disk-monitor; it always ends with a purge, so the machine
# is left as it was. Without a running systemd this is said, and the unit
# runs under a systemd booted in a container instead.
# Usage: scripts/test-deb.sh   (after scripts/install-deps.sh --test; the packages are
#        built from $KELVANE_DEB_BUILD or build-deb, see scripts/package-deb.sh)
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

packaged=$(bash scripts/package-deb.sh) || { echo "FAILED: scripts/package-deb.sh"; exit 1; }
mapfile -t debs < <(tail -n 2 <<<"$packaged")
deb=${debs[0]} gui_deb=${debs[1]}
for d in "$deb" "$gui_deb"; do
    echo "== package $(basename "$d")"
    dpkg-deb --info "$d" | sed -n '/Package:/,$p'
    dpkg-deb --contents "$d"
done
version=$(dpkg-deb -f "$deb" Version)
check "file name is kelvane_<version>_amd64.deb" test "$(basename "$deb")" = "kelvane_${version}_amd64.deb"
check "file name is kelvane-gui_<version>_amd64.deb" test "$(basename "$gui_deb")" = "kelvane-gui_${version}_amd64.deb"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in smartmontools ca-certificates libcurl4 libc6; do
    check "depends on $dep" grep -qE "(^|, )$dep( |,|$)" <<<"$depends"
done
check "kelvane needs no Qt (a server build)" bash -c '! grep -q libqt6 <<<"$1"' _ "$depends"
gui_depends=$(dpkg-deb -f "$gui_deb" Depends)
check "kelvane-gui depends on kelvane (= $version)" grep -qF "kelvane (= $version)" <<<"$gui_depends"
check "kelvane-gui depends on Qt 6 Widgets" grep -q libqt6widgets6 <<<"$gui_depends"

echo "== lintian --pedantic"
# Errors and warnings fail the run; the information and pedantic tags that
# stay are explained in docs/packaging.md.
lintian_out=$(lintian --pedantic --display-info "$deb" "$gui_deb" 2>&1 | grep -v 'running with root privileges' || true)
[[ -n $lintian_out ]] && printf '%s\n' "$lintian_out"
check "lintian reports no error and no warning" bash -c '! grep -qE "^(E|W): " <<<"$1"' _ "$lintian_out"

work=$(mktemp -d)
installed=0
stop_pid=""
restore_data=""
override_added=0
admin_dir=0
# systemd-analyze leaves a stamp file in /run when no systemd runs.
stamp=/run/systemd/systemd-units-load
stamp_was_there=0
[[ -e $stamp ]] && stamp_was_there=1
cleanup() {
    ((stamp_was_there)) || rm -f "$stamp"
    if [[ -n $stop_pid ]]; then kill "$stop_pid" 2>/dev/null || true; fi
    if ((installed)); then dpkg --purge kelvane-gui kelvane >/dev/null 2>&1 || true; fi
    if ((override_added)); then dpkg-statoverride --remove "$DATA" >/dev/null 2>&1 || true; fi
    if ((admin_dir)); then rm -rf "$DATA"; fi
    if [[ -n $restore_data && ! -e $DATA ]]; then
        read -r mode uid gid <<<"$restore_data"
        mkdir -m "$mode" "$DATA" && chown "$uid:$gid" "$DATA"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== the desktop package's files, before install"
gui_dir=$work/gui
mkdir "$gui_dir"
dpkg-deb -x "$gui_deb" "$gui_dir"
desktop=$gui_dir/usr/share/applications/kelvane.desktop
metainfo=$gui_dir/usr/share/metainfo/org.kelvane.kelvane.metainfo.xml
policy=$gui_dir/usr/share/polkit-1/actions/org.kelvane.kelvane-gui.policy
check "desktop-file-validate accepts kelvane.desktop" desktop-file-validate "$desktop"
check "appstreamcli validate accepts the metainfo" appstreamcli validate --no-net --pedantic "$metainfo"
check "the polkit action is valid by polkit's DTD" \
    xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy"
check "the polkit action names /usr/bin/kelvane-gui and keeps the display" \
    bash -c 'grep -qF ">/usr/bin/kelvane-gui</annotate>" "$1" && grep -qF "exec.allow_gui\">true<" "$1"' _ "$policy"
for size in 16 22 24 32 48 64 128 256; do
    icon=$gui_dir/usr/share/icons/hicolor/${size}x${size}/apps/kelvane.png
    check "icon ${size}x${size} is a ${size}x${size} PNG" bash -c 'file "$1" | grep -q "PNG image data, $2 x $2"' _ "$icon" "$size"
done
check "scalable icon" test -s "$gui_dir/usr/share/icons/hicolor/scalable/apps/kelvane.svg"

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
for p in kelvane kelvane-gui; do
    if dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -qv 'not-installed'; then
        echo "SKIPPED install and removal: $p is already installed here and is not touched"
        finish; exit
    fi
done
if dpkg-statoverride --list "$DATA" >/dev/null; then
    echo "SKIPPED install and removal: $DATA has a dpkg-statoverride of the administrator's"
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
        /usr/share/applications /usr/share/icons/hicolor /usr/share/metainfo /usr/share/polkit-1 /var/lib/kelvane \
        -xdev -printf '%p %m\n' 2>/dev/null | grep -v '/icon-theme.cache ' | sort || true
}
snapshot >"$work/before"

echo "== dpkg -i"
installed=1
check "dpkg -i installs the package" dpkg -i "$deb"
check "dpkg -i installs kelvane-gui" dpkg -i "$gui_deb"
for f in /usr/bin/kelvane-gui /usr/share/applications/kelvane.desktop /usr/share/metainfo/org.kelvane.kelvane.metainfo.xml \
    /usr/share/polkit-1/actions/org.kelvane.kelvane-gui.policy /usr/share/man/man1/kelvane-gui.1.gz \
    /usr/share/doc/kelvane-gui/copyright; do
    check "installed $f" test -f "$f"
done
for f in /usr/bin/disk_monitor /usr/bin/setup_email /lib/systemd/system/$UNIT /usr/share/doc/kelvane/copyright \
    /usr/share/doc/kelvane/changelog.gz /usr/share/doc/kelvane/README.md /usr/share/man/man8/disk_monitor.8.gz \
    /usr/share/man/man8/setup_email.8.gz /usr/share/kelvane/prometheus/kelvane-rules.yml \
    /usr/share/kelvane/prometheus/alertmanager.yml; do
    check "installed $f" test -f "$f"
done
for f in $(grep -o '](docs/[a-z_]*\.md' /usr/share/doc/kelvane/README.md | cut -c3- | sort -u); do
    check "the README's link $f is installed" test -f "/usr/share/doc/kelvane/$f"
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

# The status window from the installed files, as an ordinary user (nobody)
# on a virtual display: it shows up with its title, then is closed.
echo "== kelvane-gui status on a virtual display"
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null && command -v setpriv >/dev/null; then
    chmod 0711 "$work"   # nobody passes through to its own folder only
    mkdir -m 0755 "$work/x"
    cat >"$work/x/show.sh" <<'EOF'
/usr/bin/kelvane-gui status >"$1/gui.log" 2>&1 &
pid=$!
for _ in $(seq 150); do xwininfo -root -tree | grep -q 'Kelvane — ORVA' && break; sleep 0.1; done
xwininfo -root -tree | grep -o '"Kelvane — ORVA"' | head -n 1 >"$1/window"
import -window root "$1/status.png" 2>/dev/null || true
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
exit 0
EOF
    chown 65534:65534 "$work/x"
    env -i PATH=/usr/bin:/bin HOME="$work/x" XDG_RUNTIME_DIR="$work/x" LANG=C.UTF-8 \
        setpriv --reuid=65534 --regid=65534 --clear-groups \
        timeout 60 xvfb-run -a -s '-screen 0 1024x768x24' bash "$work/x/show.sh" "$work/x" || true
    check "the installed status window opened as nobody ($(cat "$work/x/window" 2>/dev/null))" \
        test "$(cat "$work/x/window" 2>/dev/null)" = '"Kelvane — ORVA"'
    shots=$(dirname "$(dirname "$deb")")/screenshots
    if [[ -s $work/x/status.png ]]; then mkdir -p "$shots" && cp "$work/x/status.png" "$shots/installed-status.png"; fi
    check "the status window changed nothing of root's ($(mode_of $DATA))" test "$(mode_of $DATA)" = "711 root:root"
else
    echo "(not counted: xvfb-run, xwininfo or setpriv missing)"
fi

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
# The administrator tightens the folder; an upgrade keeps it.
chmod 0700 "$DATA"
check "dpkg -i over the installed package" dpkg -i "$deb"
check "configuration unchanged by the upgrade" test "$(sha256sum <"$DATA/config.json")" = "$config_sum"
check "the administrator's mode 0700 survives the upgrade ($(mode_of $DATA))" test "$(mode_of $DATA)" = "700 root:root"
chmod 0711 "$DATA"

echo "== dpkg -r"
if ((systemd_runs)); then
    check "service is running before remove" systemctl is-active --quiet $UNIT
fi
check "dpkg -r removes both packages" dpkg -r kelvane-gui kelvane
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
check "dpkg -i installs kelvane-gui again" dpkg -i "$gui_deb"
check "the kept configuration is used as it is" test "$(sha256sum <"$DATA/config.json")" = "$config_sum"
check "unit enabled again" test -L /etc/systemd/system/multi-user.target.wants/$UNIT

echo "== the metrics file the monitor wrote"
textfile=$work/node-exporter/kelvane.prom
mkdir "$work/node-exporter"
sed -i "s|\"prometheus_textfile\": \"\"|\"prometheus_textfile\": \"$textfile\"|" "$DATA/config.json"
check "config.json names the metrics file" grep -qF "\"prometheus_textfile\": \"$textfile\"" "$DATA/config.json"
as_admin timeout 180 disk_monitor once >/dev/null 2>&1 || true
check "disk_monitor once wrote the metrics file" grep -q '^kelvane_pass_timestamp_seconds ' "$textfile"

echo "== dpkg --purge"
check "dpkg --purge purges both packages" dpkg --purge kelvane-gui kelvane
check "$DATA (made by the package) is gone" test ! -e $DATA
check "purge removes the metrics file the monitor wrote" test ! -e "$textfile"
check "/var/lib/kelvane is gone" test ! -e /var/lib/kelvane
installed=0

echo "== a data directory of the administrator's, with a dpkg-statoverride"
admin_dir=1
mkdir -m 0750 "$DATA"
echo "kept" >"$DATA/admin-note"
check "dpkg-statoverride --add root root 0700 $DATA" dpkg-statoverride --add root root 0700 "$DATA"
override_added=1
installed=1
check "dpkg -i installs the package" dpkg -i "$deb"
check "the statoverride's mode is used on first install ($(mode_of $DATA))" test "$(mode_of $DATA)" = "700 root:root"
check "dpkg --purge purges the package" dpkg --purge kelvane
installed=0
check "purge keeps a data directory it did not make" test "$(cat "$DATA/admin-note" 2>/dev/null)" = kept
dpkg-statoverride --remove "$DATA" && override_added=0
rm -rf "$DATA" && admin_dir=0
for p in kelvane kelvane-gui; do
    check "dpkg knows nothing of $p" bash -c '! dpkg-query -W -f="\${Status}" "$1" 2>/dev/null | grep -qv not-installed' _ $p
done
check "no maintainer scripts left" bash -c '! compgen -G "/var/lib/dpkg/info/kelvane*" >/dev/null'
snapshot >"$work/after"
if diff "$work/before" "$work/after" >"$work/left"; then
    ok "purge leaves /etc, /lib/systemd, /usr and /var/lib/systemd as they were"
else
    bad "purge left changes behind:"
    cat "$work/left"
fi

finish
