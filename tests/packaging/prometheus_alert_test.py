#!/usr/bin/env python3
"""The alerting rules against real peers on 127.0.0.1: a pass of disk_monitor
(with the stand-in smartctl: one hot disk with reallocated sectors, and an
SSD at 81 % that its monitor calls OK) writes the metrics file into a textfile
folder, a node exporter started here serves it, a Prometheus started here
scrapes it and evaluates packaging/prometheus's rules, and the firing alerts
are read through Prometheus' HTTP API. Prometheus hands them to an
Alertmanager started here with packaging/prometheus's example (its SMTP
server, sender and recipient pointed at the test SMTP server), which mails
the critical one there.

Usage: prometheus_alert_test.py DISK_MONITOR FAKE_SMARTCTL RULES ALERTMANAGER_EXAMPLE SMTP_SERVER
Exit status 0 passed, 1 failed, 77 skipped (a program is missing)."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

NODE_EXPORTER = "prometheus-node-exporter"
PROMETHEUS = "prometheus"
ALERTMANAGER = "prometheus-alertmanager"
WAIT_SECONDS = 90


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get_json(url):
    with urllib.request.urlopen(url, timeout=5) as r:
        return json.load(r)


def wait_for(what, probe, procs):
    deadline = time.monotonic() + WAIT_SECONDS
    last = None
    while time.monotonic() < deadline:
        for name, p in procs:
            if p.poll() is not None:
                raise RuntimeError(f"{name} ended with status {p.returncode} while waiting for {what}")
        try:
            last = probe()
            if last:
                return last
        except OSError as e:
            last = e
        time.sleep(0.5)
    raise RuntimeError(f"no {what} within {WAIT_SECONDS} s (last: {last})")


def disk_answer():
    return {"model_name": "Kelvane Test Disk", "serial_number": "PROM-1",
            "smart_status": {"passed": True}, "temperature": {"current": 61},
            "ata_smart_attributes": {"table": [
                {"id": 5, "name": "Reallocated_Sector_Ct", "value": 90, "worst": 90, "thresh": 10,
                 "raw": {"value": 8, "string": "8"}}]}}


def ssd_answer():
    return {"model_name": "Kelvane Test SSD", "serial_number": "PROM-2",
            "smart_status": {"passed": True}, "temperature": {"current": 30},
            "ata_smart_attributes": {"table": [
                {"id": 231, "name": "SSD_Life_Left", "value": 81, "worst": 81, "thresh": 0,
                 "raw": {"value": 81, "string": "81"}}]}}


def alertmanager_config(example, smtp_port):
    """The example as shipped, with the test server, addresses and a short group wait."""
    text = open(example, encoding="utf-8").read()
    for old, new in (("'smtp.example.com:587'", f"'127.0.0.1:{smtp_port}'"),
                     ("smtp_require_tls: true", "smtp_require_tls: false"),
                     ("'owner@example.com'", "'wlasciciel@example.com'"),
                     ("group_wait: 30s", "group_wait: 1s")):
        if old not in text:
            raise RuntimeError(f"the Alertmanager example no longer holds {old}")
        text = text.replace(old, new)
    # The plain test server offers no AUTH; the example's login is for a real one.
    return "\n".join(line for line in text.splitlines() if "smtp_auth_" not in line) + "\n"


def main():
    disk_monitor, fake_smartctl, rules, example, smtp_server = (os.path.abspath(a) for a in sys.argv[1:6])
    for program in (NODE_EXPORTER, PROMETHEUS, ALERTMANAGER):
        if not shutil.which(program):
            print(f"SKIPPED: {program} is not installed (scripts/install-deps.sh --test)")
            return 77

    work = tempfile.mkdtemp(prefix="kelvane-prom-")
    procs = []
    try:
        data, textfiles, tsdb, am_data, mails = (
            os.path.join(work, d) for d in ("data", "textfiles", "tsdb", "alertmanager", "mails"))
        for d in (data, textfiles, tsdb, am_data, mails):
            os.mkdir(d)
        responses = [{"args": ["--scan", "-j"], "stdout": json.dumps(
            {"devices": [{"name": "/dev/sda", "type": "sat"}, {"name": "/dev/sdb", "type": "sat"}]})}]
        for device, answer in (("/dev/sda", disk_answer()), ("/dev/sdb", ssd_answer())):
            responses += [{"args": ["-d", "sat", "-a", "-j", device], "stdout": json.dumps(answer)},
                          {"args": ["-n", "standby", "-d", "sat", "-a", "-j", device], "stdout": json.dumps(answer)}]
        scenario = {"responses": responses, "default": {"exit": 1}}
        with open(os.path.join(work, "scenario.json"), "w") as f:
            json.dump(scenario, f)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"smartctl_path": fake_smartctl, "check_interval_minutes": 60,
                       # A health limit the SSD's 81 % is under: it judges Windows
                       # and CrystalDiskInfo health figures, not the SSD's wear.
                       "thresholds": {"temperature_warn_c": 55, "reallocated_sectors_max": 0,
                                      "health_min_percent": 90},
                       "email": {"enabled": False},
                       "extras": {"prometheus_textfile": os.path.join(textfiles, "kelvane.prom")}}, f)

        env = dict(os.environ, KELVANE_DATA_DIR=data, FAKE_SMARTCTL_SCENARIO=os.path.join(work, "scenario.json"))
        once = subprocess.run([disk_monitor, "once"], env=env, capture_output=True, text=True, timeout=120)
        metrics = os.path.join(textfiles, "kelvane.prom")
        if not os.path.exists(metrics):
            print("FAILED: the pass wrote no metrics file\n", once.stdout, once.stderr)
            return 1
        print(f"disk_monitor once: status {once.returncode}, metrics file {os.path.getsize(metrics)} bytes")

        log = open(os.path.join(work, "processes.log"), "w")
        smtp = subprocess.Popen(["/usr/bin/python3", smtp_server, "--out", mails], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=log, text=True)
        procs.append(("smtp_server.py", smtp))
        ready = smtp.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "READY":
            print("SKIPPED: the test SMTP server did not start (python3-aiosmtpd, scripts/install-deps.sh --test)")
            return 77
        smtp_port = int(ready[1])

        ports = set()
        while len(ports) < 3:
            ports.add(free_port())
        node_port, prom_port, am_port = ports
        with open(os.path.join(work, "alertmanager.yml"), "w", encoding="utf-8") as f:
            f.write(alertmanager_config(example, smtp_port))
        # No cluster: its gossip port would listen on every address.
        am = subprocess.Popen([ALERTMANAGER, f"--config.file={os.path.join(work, 'alertmanager.yml')}",
                               f"--storage.path={am_data}", f"--web.listen-address=127.0.0.1:{am_port}",
                               "--cluster.listen-address="], stdout=log, stderr=log, cwd=work)
        procs.append((ALERTMANAGER, am))
        node = subprocess.Popen([NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                                 f"--collector.textfile.directory={textfiles}",
                                 f"--web.listen-address=127.0.0.1:{node_port}"], stdout=log, stderr=log)
        procs.append((NODE_EXPORTER, node))
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - {json.dumps(rules)}
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:{am_port}']
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:{node_port}']
""")
        prom = subprocess.Popen([PROMETHEUS, f"--config.file={os.path.join(work, 'prometheus.yml')}",
                                 f"--storage.tsdb.path={tsdb}", f"--web.listen-address=127.0.0.1:{prom_port}"],
                                stdout=log, stderr=log, cwd=work)
        procs.append((PROMETHEUS, prom))

        api = f"http://127.0.0.1:{prom_port}/api/v1"
        started = time.monotonic()

        def firing():
            alerts = get_json(api + "/alerts")["data"]["alerts"]
            names = {a["labels"]["alertname"] for a in alerts if a["state"] == "firing"}
            return alerts if {"KelvaneDiskTemperature", "KelvaneReallocatedSectors"} <= names else None

        alerts = wait_for("firing alerts", firing, procs)
        print(f"alerts firing {time.monotonic() - started:.1f} s after Prometheus started:")
        for a in alerts:
            print(json.dumps({k: a[k] for k in ("labels", "annotations", "state", "value")}, ensure_ascii=False))

        failures = []
        firing_names = sorted(a["labels"]["alertname"] for a in alerts if a["state"] == "firing")
        if firing_names != ["KelvaneDiskTemperature", "KelvaneReallocatedSectors"]:
            failures.append(f"firing alerts are {firing_names}, wanted exactly the temperature and reallocated ones")
        for a in alerts:
            labels = a["labels"]
            if (labels.get("device"), labels.get("serial"), labels.get("instance")) != (
                    "/dev/sda", "PROM-1", f"127.0.0.1:{node_port}"):
                failures.append(f"alert of the wrong disk or machine: {labels}")
        temp = [a for a in alerts if a["labels"]["alertname"] == "KelvaneDiskTemperature"]
        if temp and float(temp[0]["value"]) != 61:
            failures.append(f"temperature alert value {temp[0]['value']}, wanted 61")
        if temp and "61°C" not in temp[0]["annotations"].get("summary", ""):
            failures.append(f"temperature summary {temp[0]['annotations']}")

        # The critical alert by e-mail, through the example's route.
        def mail():
            names = sorted(n for n in os.listdir(mails) if n.startswith("msg-") and n.endswith(".json"))
            return [json.load(open(os.path.join(mails, n), encoding="utf-8")) for n in names] or None

        received = wait_for("the alert's e-mail", mail, procs)
        print(f"{len(received)} e-mail(s) {time.monotonic() - started:.1f} s after Prometheus started")
        first = received[0]
        message = first["parsed"]
        print(json.dumps({"subject": message["subject"], "to": first["rcpt_tos"]}, ensure_ascii=False))
        if first["rcpt_tos"] != ["wlasciciel@example.com"]:
            failures.append(f"mail to {first['rcpt_tos']}")
        if message["subject"] != "Dysk /dev/sda na 127.0.0.1:%d: realokowane sektory 8" % node_port:
            failures.append(f"mail subject {message['subject']!r}")
        bodies = "".join(p["content"] for p in message["parts"])
        if "KelvaneReallocatedSectors" not in bodies or "PROM-1" not in bodies:
            failures.append("the mail's body names neither the alert nor the disk")
        subjects = [m["parsed"]["subject"] for m in received]
        if any("temperatura" in s for s in subjects):
            failures.append(f"a warning was mailed: {subjects}")
        # The warning stays with the receiver that sends nothing.
        am_alerts = get_json(f"http://127.0.0.1:{am_port}/api/v2/alerts")
        routes = {a["labels"]["alertname"]: sorted(r["name"] for r in a["receivers"]) for a in am_alerts}
        if routes != {"KelvaneReallocatedSectors": ["disk-mail"], "KelvaneDiskTemperature": ["nothing"]}:
            failures.append(f"Alertmanager's routes: {routes}")
        for f in failures:
            print("FAILED:", f)
        return 1 if failures else 0
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print("FAILED:", e)
        log_file = os.path.join(work, "processes.log")
        if os.path.exists(log_file):
            print(open(log_file).read()[-4000:])
        return 1
    finally:
        for name, p in procs:
            if name == "smtp_server.py":
                p.stdin.close()  # it serves until its standard input closes
            else:
                p.terminate()
        for _, p in procs:
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
