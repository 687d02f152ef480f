#!/bin/sh
# Runs the ordinary-user cases of gui_qt_test as nobody over a data folder
# laid out as root's package leaves it: the folder 0711, config.json 0600,
# state.json and smart_data.json 0644. Skipped (77) unless run as root.
set -eu
test_program=$1
[ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
data=$work/data
mkdir -m 0711 "$data"
printf '{"check_interval_minutes": 15, "email": {"enabled": false}}\n' >"$data/config.json"
chmod 0600 "$data/config.json"
printf '{"S1": {"problems": [], "last_check": "2024-05-01T12:00:00+00:00", "summary": {"serial": "S1", "model": "Disk A"}}}\n' >"$data/state.json"
printf '[{"device": "/dev/sda", "model": "Disk A", "serial": "S1", "smart_passed": true, "attributes": []}]\n' >"$data/smart_data.json"
chmod 0644 "$data/state.json" "$data/smart_data.json"
# The test's own temporary folders go where nobody may write: root's TMPDIR
# may be a folder only root writes to.
export KELVANE_TEST_ROOT_DATA_DIR=$data XDG_RUNTIME_DIR=$work/runtime HOME=$work/home TMPDIR=$work/tmp
mkdir -m 0700 "$work/runtime" "$work/home" "$work/tmp"
chown 65534:65534 "$work/runtime" "$work/home" "$work/tmp"
status=0
setpriv --reuid=65534 --regid=65534 --clear-groups "$test_program" ordinaryUserSeesTheDisksAndCannotSave || status=$?
# Nothing the ordinary user did may have changed root's files.
grep -q '"check_interval_minutes": 15' "$data/config.json" || { echo "config.json changed"; exit 1; }
exit $status
