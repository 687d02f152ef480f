#!/usr/bin/env bash
# disk_monitor.exe test-email under Wine, through Schannel, to the Python SMTP
# test server on 127.0.0.1: STARTTLS and implicit TLS with a login. The test
# CA is trusted in this Wine prefix alone (its machine root store in the
# prefix's registry); the host's trust and other prefixes stay as they are.
# Usage: scripts/windows/test-email.sh BUILD_DIR WORK_DIR  (WINEPREFIX set)
set -euo pipefail
cd "$(dirname "$0")/../.."
# The host's OpenSSL trust variables would reach the Windows program too.
unset SSL_CERT_FILE SSL_CERT_DIR
build=$1
work=$2
monitor=$build/src/monitor/disk_monitor.exe
rm -rf "$work"
mkdir -p "$work/pki" "$work/data"
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# A CA and two server certificates: one for 127.0.0.1, one for another name.
# RSA, not ECDSA: Wine's chain check rejects an ECDSA signature whose r or s
# is shorter than the curve's size, one certificate in about 128.
pki=$work/pki
ossl() { openssl "$@" >/dev/null 2>&1; }
ossl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" \
  -days 2 -subj "/CN=Kelvane Wine Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
issue() {  # name cn san
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$pki/$1.ext"
  ossl req -newkey rsa:2048 -nodes -keyout "$pki/$1.key" -out "$pki/$1.csr" \
    -subj "/CN=$2"
  ossl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -out "$pki/$1.pem" \
    -days 2 -extfile "$pki/$1.ext"
}
issue local 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
issue other mail.other.test "DNS:mail.other.test"
# A second CA that nothing trusts, with a certificate for the right name.
ossl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/rogue-ca.key" \
  -out "$pki/rogue-ca.pem" -days 2 -subj "/CN=Rogue CA" -addext "basicConstraints=critical,CA:TRUE"
ossl req -newkey rsa:2048 -nodes -keyout "$pki/rogue.key" -out "$pki/rogue.csr" \
  -subj "/CN=127.0.0.1"
ossl x509 -req -in "$pki/rogue.csr" -CA "$pki/rogue-ca.pem" -CAkey "$pki/rogue-ca.key" -CAcreateserial \
  -out "$pki/rogue.pem" -days 2 -extfile "$pki/local.ext"

# Runs the monitor's test-email against a fresh server; prints the server's
# message count. Args: label tls(starttls|implicit) cert use_tls use_ssl expect(OK|BLAD)
run_case() {
  local label=$1 mode=$2 cert=$3 use_tls=$4 use_ssl=$5 expect=$6
  local out=$work/server-$label
  mkdir -p "$out"
  coproc SMTP { exec /usr/bin/python3 tests/tools/smtp_server.py --out "$out" --tls "$mode" \
    --cert "$pki/$cert.pem" --key "$pki/$cert.key" --user kelvane --password 'tajne haslo'; }
  local word port
  read -r -t 30 word port <&"${SMTP[0]}" || true
  if [[ ${word:-} != READY ]]; then
    fail "$label: the SMTP test server did not start"
    return
  fi
  cat >"$work/data/config.json" <<JSON
{
  "check_interval_minutes": 60,
  "email": {"enabled": true, "smtp_host": "${SMTP_HOST:-127.0.0.1}", "smtp_port": $port, "use_tls": $use_tls,
            "use_ssl": $use_ssl, "username": "kelvane", "password": "tajne haslo",
            "from": "monitor@kelvane.test", "to": ["admin@kelvane.test"]}
}
JSON
  local said
  said=$(KELVANE_DATA_DIR=$(winepath -w "$work/data") SSL_CERT_FILE=${CA_FILE:-} timeout 120 wine "$monitor" \
    test-email </dev/null 2>&1 | tr -d '\r') || true
  exec {SMTP[1]}>&-
  wait "$SMTP_PID" 2>/dev/null || true
  local got=0
  [[ -f $out/msg-1.json ]] && got=1
  if [[ $expect == OK ]]; then
    if [[ $(printf '%s\n' "$said" | tail -n1) == OK && $got == 1 ]] &&
      grep -q '"subject": ".*: test powiadomienia"' "$out/msg-1.json"; then
      echo "ok: $label"
    else
      fail "$label: expected a delivered message"
      printf '%s\n' "$said" | tail -n 15
    fi
  else
    # Refused at the certificate check, nothing sent.
    if [[ $said == *"Blad wysylki e-mail: SSL peer certificate"* && $got == 0 ]]; then
      echo "ok: $label (refused: $(printf '%s\n' "$said" | grep -o 'Blad wysylki e-mail: .*' | head -1))"
    else
      fail "$label: expected a refused send"
      printf '%s\n' "$said" | tail -n 15
    fi
  fi
}

echo "== wine disk_monitor.exe test-email (Schannel), the prefix's trust store"
# Trust the test CA in this prefix's machine root store: a registry
# certificate entry (the certificate's SHA-1 as key, its serialized form as
# the Blob value), the way Windows keeps imported roots.
python3 - "$pki/ca.pem" "$work/trust-ca.reg" <<'PY'
import base64, hashlib, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-----")))
thumb = hashlib.sha1(der).hexdigest().upper()
blob = struct.pack("<III", 0x20, 1, len(der)) + der   # CERT_CERT_PROP_ID element
hexed = ",".join("%02x" % b for b in blob)
key = r"HKEY_LOCAL_MACHINE\Software\Microsoft\SystemCertificates\Root\Certificates" + "\\" + thumb
open(sys.argv[2], "w").write('REGEDIT4\n\n[%s]\n"Blob"=hex:%s\n' % (key, hexed))
PY
wine regedit /S "$(winepath -w "$work/trust-ca.reg")" >/dev/null 2>&1
run_case starttls starttls local true false OK
run_case implicit-tls implicit local false true OK
# Wine's Schannel does not check the server's certificate when the caller
# leaves the check to it (curl does, with the system store): a server of an
# unknown CA or another name is accepted under Wine, so refusals cannot be
# shown this way. Real Windows checks both.
thumb=$(openssl x509 -in "$pki/ca.pem" -outform der | sha1sum | cut -d' ' -f1 | tr a-f A-F)
wine reg delete "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" /f >/dev/null 2>&1 || true

echo "== wine disk_monitor.exe test-email (Schannel), trusting the test CA file only"
# SSL_CERT_FILE names a bundle; curl then checks the chain against it alone
# (Windows' chain engine) and the host name itself, which Wine does.
# curl 7.88 matches only DNS names there, so the server is named localhost.
CA_FILE=$(winepath -w "$pki/ca.pem")
SMTP_HOST=localhost
run_case ca-file-starttls starttls local true false OK
run_case ca-file-implicit-tls implicit local false true OK
run_case ca-file-unknown-ca starttls rogue true false BLAD
run_case ca-file-wrong-host-name starttls other true false BLAD
exit $failed
