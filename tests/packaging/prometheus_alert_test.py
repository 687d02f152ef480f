#!/usr/bin/env python3
"""The alerting rules against real peers on 127.0.0.1: a pass of disk_monitor
(with the stand-in smartctl: one hot disk with reallocated sectors) writes the
metrics file into a textfile folder, a node exporter started here serves it, a
Prometheus started here scrapes it and evaluates packaging/prometheus's rules,
and the firing alerts are read through Prometheus' HTTP API.

Usage: prometheus_alert_test.py DISK_MONITOR FAKE_SMARTCTL RULES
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


def main():
    disk_monitor, fake_smartctl, rules = (os.path.abspath(a) for a in sys.argv[1:4])
    for program in (NODE_EXPORTER, PROMETHEUS):
        if not shutil.which(program):
            print(f"SKIPPED: {program} is not installed (scripts/install-deps.sh --test)")
            return 77

    work = tempfile.mkdtemp(prefix="kelvane-prom-")
    procs = []
    try:
        data, textfiles, tsdb = (os.path.join(work, d) for d in ("data", "textfiles", "tsdb"))
        for d in (data, textfiles, tsdb):
            os.mkdir(d)
        answer = json.dumps(disk_answer())
        scenario = {"responses": [
            {"args": ["--scan", "-j"], "stdout": json.dumps({"devices": [{"name": "/dev/sda", "type": "sat"}]})},
            {"args": ["-d", "sat", "-a", "-j", "/dev/sda"], "stdout": answer},
            {"args": ["-n", "standby", "-d", "sat", "-a", "-j", "/dev/sda"], "stdout": answer}],
            "default": {"exit": 1}}
        with open(os.path.join(work, "scenario.json"), "w") as f:
            json.dump(scenario, f)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"smartctl_path": fake_smartctl, "check_interval_minutes": 60,
                       "thresholds": {"temperature_warn_c": 55, "reallocated_sectors_max": 0},
                       "email": {"enabled": False},
                       "extras": {"prometheus_textfile": os.path.join(textfiles, "kelvane.prom")}}, f)

        env = dict(os.environ, KELVANE_DATA_DIR=data, FAKE_SMARTCTL_SCENARIO=os.path.join(work, "scenario.json"))
        once = subprocess.run([disk_monitor, "once"], env=env, capture_output=True, text=True, timeout=120)
        metrics = os.path.join(textfiles, "kelvane.prom")
        if not os.path.exists(metrics):
            print("FAILED: the pass wrote no metrics file\n", once.stdout, once.stderr)
            return 1
        print(f"disk_monitor once: status {once.returncode}, metrics file {os.path.getsize(metrics)} bytes")

        node_port, prom_port = free_port(), free_port()
        while prom_port == node_port:
            prom_port = free_port()
        log = open(os.path.join(work, "processes.log"), "w")
        node = subprocess.Popen([NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                                 f"--collector.textfile.directory={textfiles}",
                                 f"--web.listen-address=127.0.0.1:{node_port}"], stdout=log, stderr=log)
        procs.append((NODE_EXPORTER, node))
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - {rules}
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
        for _, p in procs:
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
