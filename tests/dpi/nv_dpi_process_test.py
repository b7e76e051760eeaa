#!/usr/bin/env python3
"""Process tests of the real nv-dpi: command line, configuration check, the capture road's
results against tshark and DuckDB, signals, service-manager notification, crash reports and the
inline road's end on the port layer without devices.

    nv_dpi_process_test.py --dpi BIN --source ROOT --build DIR --tools DIR [--sanitized]
"""
import argparse
import csv
import ctypes
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, need, wait_for, test_user  # noqa: E402

ARGS = None


def tshark_conversations(capture):
    out = subprocess.run(["tshark", "-r", capture, "-q", "-z", "conv,tcp", "-z", "conv,udp"], capture_output=True,
                         text=True, check=True).stdout
    conversations, proto = {}, None
    for line in out.splitlines():
        if line.startswith("TCP Conversations"):
            proto = "TCP"
        elif line.startswith("UDP Conversations"):
            proto = "UDP"
        m = re.match(r"^(\S+):(\d+)\s+<->\s+(\S+):(\d+)\s+\d+\s+\d+ bytes\s+\d+\s+\d+ bytes\s+(\d+)\s+(\d+) bytes", line)
        if m:
            ends = sorted([(m[1], int(m[2])), (m[3], int(m[4]))])
            conversations[(proto,) + tuple(ends)] = (int(m[5]), int(m[6]))
    return conversations


def end_totals(records):
    totals = {}
    for r in records:
        if r["type"] != "END" or r["proto"] not in ("TCP", "UDP"):
            continue
        key = (r["proto"],) + tuple(sorted([(r["src_ip"], r["src_port"]), (r["dst_ip"], r["dst_port"])]))
        assert key not in totals, f"two END records for {key}"
        totals[key] = (r["aggregate_pkts_total"], r["aggregate_bytes_total"])
    return totals


def duckdb(sql):
    oracle = os.path.join(ARGS.source, "platform/parquet/tests/oracle/parquet_oracle.mjs")
    out = subprocess.run(["node", oracle, "sql", ARGS.tools] + sql, capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def have_duckdb():
    return shutil.which("node") is not None and os.path.isdir(os.path.join(ARGS.tools, "node_modules/@duckdb/node-api"))


class EngineTest(unittest.TestCase):
    def setUp(self):
        self.dpi = Dpi()
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dpi.cleanup()

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=60)


class CommandLine(EngineTest):
    def test_version_and_config_check_work_before_anything_starts(self):
        r = subprocess.run([ARGS.dpi, "--version"], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, "nv-dpi 0.1.8-rc.33\n"))
        cases = [
            (["--", "--check-config"], "--check-config: missing CONFIG path\n"),
            (["--check-config", "a", "--check-config", "b"], "--check-config: option may be specified only once\n"),
            (["--check-config=a", "--check-config=b"], "--check-config: option may be specified only once\n"),
            (["--check-config="], "--check-config: missing CONFIG path\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([ARGS.dpi] + args, capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stderr), (2, message))

    def test_config_check_prints_one_line_and_exit_status(self):
        valid = self.dpi.write_config()
        r = subprocess.run([ARGS.dpi, "--check-config", valid], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        bad = self.dpi.path("bad.jsonc")
        cases = [
            ('{"engine": {', r"^\[[^]]+\] ERR engine: .+\n$"),
            (json.dumps(self.dpi.document(api={"enabled": True})), r"^Invalid or missing api\.local\n$"),
            (json.dumps(self.dpi.document(flow_logger={"update_interval_sec": -5e20})), r"^flow_logger.+\n$"),
        ]
        for text, pattern in cases:
            with self.subTest(text=text[:40]):
                with open(bad, "w") as f:
                    f.write(text)
                r = subprocess.run([ARGS.dpi, "--check-config=" + bad], capture_output=True, text=True)
                self.assertEqual(r.returncode, 2)
                self.assertRegex(r.stderr, pattern)

    def test_root_is_refused_unless_overridden(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        config = self.dpi.write_config()
        r = subprocess.run([ARGS.dpi, "--", "-c", config, "-r", ARGS.sample], capture_output=True, text=True,
                           env={k: v for k, v in os.environ.items() if k != "NV_ALLOW_ROOT"})
        self.assertEqual(r.returncode, 1)
        self.assertIn("ERROR: nv-dpi must not run as root.", r.stderr)
        self.assertNotIn("Loading config", r.stderr)

    def test_bad_options_fail_with_their_message(self):
        config = self.dpi.write_config()
        vdev = {"driver": "net_af_packet", "iface": "x" * 230}
        cases = [
            (["-c", config, "-b", "12x", "-r", ARGS.sample], "-b needs a whole number from 0 (default) to 256, got '12x'"),
            (["-c", config, "-b", "257", "-r", ARGS.sample], "got '257'"),
            (["-c", config, "-b", "-1", "-r", ARGS.sample], "got '-1'"),
            (["-c", config, "-D", "86401", "-r", ARGS.sample], "-D needs a whole number of seconds from 0 to 86400"),
            (["-c", config, "-D", "+5", "-r", ARGS.sample], "got '+5'"),
            (["-c", config, "-r", ARGS.sample, "-i", "lo"], "Cannot use -r, -d, -q, and -i simultaneously"),
            (["-r", ARGS.sample], "No config file specified. Use -c /path/to/config.jsonc"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.dpi.run(["--"] + args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(message, r.stderr)
        with self.subTest("missing config file"):
            r = self.dpi.run(["--", "-c", self.dpi.path("none.jsonc"), "-r", ARGS.sample])
            self.assertEqual(r.returncode, 1)
            self.assertIn("Failed to load config: " + self.dpi.path("none.jsonc"), r.stderr)
        with self.subTest("256-byte device string"):
            self.dpi.write_config(engine={"workers": 1}, ports={"lan": vdev})
            r = self.dpi.run(["--", "-c", config])
            self.assertEqual(r.returncode, 1)
            self.assertIn("vdev string truncated for iface '" + "x" * 230 + "'", r.stderr)

    def test_standard_input_checks(self):
        config = self.dpi.write_config()
        closed = subprocess.run(self.dpi.command(["--", "-c", config, "-r", "-"]), env=self.dpi.env(),
                                capture_output=True, text=True, cwd=self.dpi.dir, preexec_fn=lambda: os.close(0))
        self.assertEqual(closed.returncode, 1)
        self.assertIn("-r -: stdin is closed", closed.stderr)
        with open(ARGS.sample, "rb") as f:
            piped = subprocess.run(self.dpi.command(["--", "-c", config, "-r", "-", "-L"]), env=self.dpi.env(),
                                   capture_output=True, cwd=self.dpi.dir, input=f.read())
        self.assertEqual(piped.returncode, 1)
        self.assertIn(b"-L cannot repeat stdin that is a pipe or terminal", piped.stderr)

    def test_piped_capture_file_replays(self):
        config = self.dpi.write_config()
        with open(ARGS.sample, "rb") as f:
            r = subprocess.run(self.dpi.command(["--", "-c", config, "-r", "-"]), env=self.dpi.env(), stdin=f,
                               capture_output=True, cwd=self.dpi.dir)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        self.assertEqual(sum(1 for x in self.dpi.records() if x["type"] == "END"), 200)


class CaptureRoad(EngineTest):
    def test_end_records_agree_with_tshark_and_duckdb(self):
        need(self, shutil.which("tshark"), "tshark")
        config = self.dpi.write_config()
        r = self.dpi.run(["--", "-c", config, "-r", ARGS.sample])
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertIn("VT Norvane DPI Engine v0.1.8-rc.33", r.stdout)
        self.assertIn("INFO engine: PCAP processing complete", r.stderr)
        records = self.dpi.records()
        kinds = {k: sum(1 for x in records if x["type"] == k) for k in ("NEW", "UPDATE", "END")}
        self.assertEqual(kinds["NEW"], kinds["END"])
        self.assertGreater(kinds["UPDATE"], 0)
        self.assertEqual(end_totals(records), tshark_conversations(ARGS.sample))

        need(self, have_duckdb(), "DuckDB (@duckdb/node-api)")
        rows = duckdb([f"select count(*)::varchar as n from read_parquet('{self.dpi.path('store')}/**/flows-*.parquet')"])
        self.assertEqual(int(rows[0][0]), len(records))

    def test_every_flow_names_its_device(self):
        oui_file = "/usr/share/ieee-data/oui.csv"
        need(self, os.path.exists(oui_file), "ieee-data")
        local_mac = "02:00:5e:10:00:01"
        config = self.dpi.write_config(subscriber={"local": {"mac": local_mac, "name": "engine box"},
                                                   "oui_db": oui_file, "device_max_len": 64})
        r = self.dpi.run(["--", "-c", config, "-r", ARGS.sample])
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertIn("INFO engine: subscriber: local identity 02:00:5e:10:00:01 name=\"engine box\"", r.stderr)
        vendors = {}
        with open(oui_file, encoding="utf-8", newline="") as f:
            for row in list(csv.reader(f))[1:]:
                if len(row) > 2:
                    vendors.setdefault(row[1].upper(), row[2])

        def label(mac):
            vendor = vendors.get(mac.replace(":", "")[:6].upper())
            if vendor is None:
                vendor = "Private MAC" if int(mac[:2], 16) & 2 else ""
            vendor = vendor.encode()[:47].decode("utf-8", "ignore")
            for suffix in (" Inc", " Co.", " Ltd", " Corp", " Trading"):
                if suffix in vendor:
                    return vendor[:vendor.index(suffix)]
            return vendor

        ends = [x for x in self.dpi.records() if x["type"] == "END"]
        self.assertGreater(len(ends), 0)
        devices = 0
        for record in ends:
            with self.subTest(flow=(record["src_ip"], record["dst_ip"])):
                mac = record["subscriber_id"]
                self.assertNotEqual(mac, "00:00:00:00:00:00")
                if mac == local_mac:
                    self.assertEqual((record["subscriber_name"], record["device"]["detected"]),
                                     ("engine box", "Private MAC"))
                else:
                    devices += 1
                    self.assertEqual(record["device"]["detected"], label(mac))
        self.assertGreater(devices, 0)

    def test_ready_before_first_packet_and_watchdog_pings(self):
        received = []
        sock_path = self.dpi.path("notify.sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        server.bind(sock_path)
        os.chmod(sock_path, 0o666)
        server.settimeout(0.1)
        fifo = self.dpi.path("capture.fifo")
        os.mkfifo(fifo, 0o600)
        self.dpi.own(fifo)
        config = self.dpi.write_config()

        def drain():
            try:
                while True:
                    received.append((time.monotonic(), server.recv(4096).decode()))
            except (socket.timeout, BlockingIOError):
                pass
            return received

        self.proc = self.dpi.start(["--", "-c", config, "-r", fifo],
                                   {"NOTIFY_SOCKET": sock_path, "WATCHDOG_USEC": "2000000"}, shell_pid=True)
        wait_for(lambda: any(m == "READY=1\nSTATUS=pcap mode" for _, m in drain()), "READY=1 before any packet")
        with open(fifo, "wb") as writer:
            with open(ARGS.sample, "rb") as f:
                header = f.read(24)
                writer.write(header)
                writer.flush()
                pings = lambda: [t for t, m in drain() if m == "WATCHDOG=1\nSTATUS=pcap loop healthy"]
                wait_for(lambda: len(pings()) >= 3, "three watchdog pings")
                times = pings()
                gaps = [b - a for a, b in zip(times, times[1:])]
                self.assertTrue(all(g > 0.5 for g in gaps[1:]), gaps)
                writer.write(f.read())
        self.assertEqual(self.proc.wait(timeout=60), 0)
        server.close()

    def test_mirror_mode_is_ready_once_the_capture_runs(self):
        sock_path = self.dpi.path("notify.sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        server.bind(sock_path)
        os.chmod(sock_path, 0o666)
        server.settimeout(0.1)
        messages = []

        def drain():
            try:
                while True:
                    messages.append(server.recv(4096).decode())
            except socket.timeout:
                pass
            return messages

        config = self.dpi.write_config()
        self.proc = self.dpi.start(["--", "-c", config, "-i", "lo"], {"NOTIFY_SOCKET": sock_path}, caps=True)
        wait_for(lambda: "READY=1\nSTATUS=mirror mode" in drain() or self.proc.poll() is not None, "READY")
        self.assertIsNone(self.proc.poll(), self.dpi.log_text()[-2000:])
        self.dpi.wait_log("Live mirror capture on lo:")
        self.assertTrue(all(m in ("READY=1\nSTATUS=mirror mode", "EXTEND_TIMEOUT_USEC=10000000") for m in messages),
                        messages)
        self.assertEqual(self.stop(signal.SIGINT), 0)
        self.assertIn("Signal 2 received, shutting down...", self.dpi.log_text())
        server.close()


class Signals(EngineTest):
    def start_looping(self, **config):
        self.dpi.write_config(**config)
        self.proc = self.dpi.start(["--", "-c", self.dpi.config, "-r", ARGS.sample, "-L"])
        wait_for(lambda: self.proc.poll() is not None or (os.path.exists(self.dpi.path("flows.jsonl")) and
                                                         os.path.getsize(self.dpi.path("flows.jsonl"))), "first records")
        self.assertIsNone(self.proc.poll(), self.dpi.log_text()[-2000:])

    def test_dump_reopen_reload_and_orderly_end(self):
        self.start_looping()
        self.proc.send_signal(signal.SIGUSR1)
        self.dpi.wait_log("=== STATS DUMP ===")
        self.dpi.wait_log("=== END STATS DUMP ===")
        self.assertIsNone(self.proc.poll())

        moved = self.dpi.path("flows.old.jsonl")
        os.rename(self.dpi.path("flows.jsonl"), moved)
        self.proc.send_signal(signal.SIGUSR2)
        self.dpi.wait_log("Reopening flow log files...")
        wait_for(lambda: os.path.exists(self.dpi.path("flows.jsonl")) and os.path.getsize(self.dpi.path("flows.jsonl")),
                 "records in the reopened file")

        # Only the local subnets apply live; other engine keys wait for a restart.
        self.dpi.write_config(direction={"local_subnets": ["10.0.0.0/8"]})
        self.proc.send_signal(signal.SIGHUP)
        self.dpi.wait_log("SIGHUP config reload complete")

        self.dpi.write_config(engine={"stats_interval_sec": 1})
        self.proc.send_signal(signal.SIGHUP)
        self.dpi.wait_log("SIGHUP config reload failed: engine_config_restart_required")

        self.dpi.write_config(text='{"engine": ')
        self.proc.send_signal(signal.SIGHUP)
        self.dpi.wait_log("SIGHUP config reload failed: invalid_plugin_config")
        self.assertNotIn("INFO engine: Stats: RX", self.dpi.log_text())
        self.assertIsNone(self.proc.poll())

        self.assertEqual(self.stop(), 0)
        log = self.dpi.log_text()
        self.assertTrue("Signal 15 received, shutting down..." in log, log[-1500:])
        self.assertIn("PCAP processing complete", log)
        records = self.dpi.records(moved) + self.dpi.records()
        self.assertEqual(sum(r["type"] == "NEW" for r in records), sum(r["type"] == "END" for r in records))

    def test_stop_signal_on_another_thread_is_forwarded(self):
        self.start_looping()
        def comm(tid):
            with open(f"/proc/{self.proc.pid}/task/{tid}/comm") as f:
                return f.read().strip()

        tid = wait_for(lambda: next((int(t) for t in os.listdir(f"/proc/{self.proc.pid}/task")
                                     if comm(t) == "nv-flowlog"), None), "the nv-flowlog thread")
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.syscall(234, self.proc.pid, tid, signal.SIGTERM), 0)  # tgkill
        self.assertEqual(self.proc.wait(timeout=60), 0)
        self.assertTrue("Signal 15 received, shutting down..." in self.dpi.log_text(), self.dpi.log_text()[-1500:])


class CrashReports(EngineTest):
    def crash_config(self, enabled=True, handler=None):
        handler_path = handler or self.dpi.path("crashpad_handler")
        if handler is None:
            with open(handler_path, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(handler_path, 0o755)
            self.dpi.own(handler_path)
        return self.dpi.write_config(crash_reporting={
            "enabled": enabled, "dsn": "https://key@crash.invalid/1", "handler_path": handler_path,
            "database_path": self.dpi.path("crash-db"), "environment": "test"})

    def run_crash(self, kind, config):
        return self.dpi.run(["--", "-c", config, "-r", ARGS.sample, "-L"], {"NV_CRASH_REPORT_TEST": kind})

    def test_crash_writes_one_report_with_resolvable_frames(self):
        if ARGS.sanitized:
            self.skipTest("the sanitizer owns the crash signals")
        for kind, sig in (("segv:0", signal.SIGSEGV), ("abort:1", signal.SIGABRT)):
            with self.subTest(kind=kind):
                shutil.rmtree(self.dpi.path("crash-db"), ignore_errors=True)
                r = self.run_crash(kind, self.crash_config())
                self.assertEqual(r.returncode, -sig, r.stderr[-2000:])
                self.assertIn("Crash reporting enabled (handler", r.stderr)
                db = self.dpi.path("crash-db")
                self.assertEqual(stat.S_IMODE(os.stat(db).st_mode), 0o700)
                reports = glob.glob(os.path.join(db, "*.json"))
                self.assertEqual(len(reports), 1, os.listdir(db))
                self.assertEqual(stat.S_IMODE(os.stat(reports[0]).st_mode), 0o600)
                with open(reports[0]) as f:
                    text = f.read()
                report = json.loads(text)
                self.assertNotIn("crash.invalid", text)
                self.assertEqual(report["release"], "nv-dpi@0.1.8-rc.33")
                self.assertEqual(report["environment"], "test")
                self.assertEqual(report["tags"], {"mode": "pcap", "dpdk_backend": "shim"})
                self.assertEqual(report["signal"], sig)
                self.assertGreater(report["thread_id"], 0)
                if kind.startswith("abort"):
                    # Plug-ins are attached during start-up ("segv:0" crashes before that); with
                    # an empty plug-in root only the built-in L4 classifier is there.
                    self.assertEqual(report["contexts"], {"plugins": {"l4_classifier": "1.0.0"}})
                self.assertTrue(self.resolves(report, os.path.join(db, report["maps"])))

    def resolves(self, report, maps_path):
        """At least one frame inside nv-dpi names a function through addr2line."""
        exe = os.path.realpath(ARGS.dpi)
        regions = []
        with open(maps_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 6 and os.path.realpath(parts[5]) == exe:
                    lo, hi = (int(x, 16) for x in parts[0].split("-"))
                    regions.append((lo, hi, int(parts[2], 16)))
        offsets = []
        for frame in report["frames"]:
            addr = int(frame, 16)
            for lo, hi, off in regions:
                if lo <= addr < hi:
                    offsets.append(hex(addr - lo + off))
        if not offsets:
            return False
        out = subprocess.run(["addr2line", "-f", "-C", "-e", exe] + offsets, capture_output=True, text=True).stdout
        names = out.splitlines()[0::2]
        return any(n != "??" for n in names)

    def test_reporting_off_or_refused_leaves_no_report(self):
        if ARGS.sanitized:
            self.skipTest("the sanitizer owns the crash signals")
        cases = [
            ("off", self.crash_config(enabled=False), "Crash reporting disabled by config"),
            ("not executable", None, " at " + self.dpi.path("handler.txt")),
            ("too long", None, "crashpad_handler not found or not executable at /"),
            ("database is a link", None, "Sentry initialization failed; crash reporting stays off"),
        ]
        for name, config, message in cases:
            with self.subTest(name):
                if name == "not executable":
                    with open(self.dpi.path("handler.txt"), "w") as f:
                        f.write("x")
                    config = self.crash_config(handler=self.dpi.path("handler.txt"))
                if name == "too long":
                    config = self.crash_config(handler="/" + "a/" * 520 + "crashpad_handler")
                shutil.rmtree(self.dpi.path("crash-db"), ignore_errors=True)
                if name == "database is a link":
                    config = self.crash_config()
                    os.makedirs(self.dpi.path("elsewhere"), mode=0o700, exist_ok=True)
                    os.symlink(self.dpi.path("elsewhere"), self.dpi.path("crash-db"))
                r = self.run_crash("segv:0", config)
                self.assertEqual(r.returncode, -signal.SIGSEGV)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.isdir(self.dpi.path("crash-db")) and
                                 not os.path.islink(self.dpi.path("crash-db")))
                self.assertEqual(glob.glob(self.dpi.path("elsewhere/*")), [])
                if os.path.islink(self.dpi.path("crash-db")):
                    os.unlink(self.dpi.path("crash-db"))

    def test_crash_test_switch_and_dsn(self):
        config = self.dpi.write_config(crash_reporting={"enabled": True, "dsn": ""})
        for value in ("segvx", "segv:2x", "abort:", "crash:1"):
            with self.subTest(value=value):
                r = self.dpi.run(["--", "-c", config, "-r", ARGS.sample], {"NV_CRASH_REPORT_TEST": value})
                self.assertEqual(r.returncode, 0)
                self.assertIn(f"NV_CRASH_REPORT_TEST={value} ignored; use segv:<seconds> or abort:<seconds>", r.stderr)
                self.assertIn("crash_reporting.enabled is true but crash_reporting.dsn is empty", r.stderr)
                self.assertNotIn("crashpad_handler", r.stderr)


class InlineRoad(EngineTest):
    def test_ends_at_the_port_check_and_unwinds(self):
        config = self.dpi.write_config(engine={"workers": 1, "burst_size": 1e20, "tx_defer_queue_size": 1000},
                                       ports={"lan": {"driver": "net_af_packet", "iface": "lo", "rx_queues": 1e300}})
        r = self.dpi.run(["--", "-c", config])
        self.assertEqual(r.returncode, 1, r.stderr[-2000:])
        self.assertIn("Injecting EAL arg: -l 0-1 (from engine.workers=1)", r.stderr)
        self.assertIn("Injecting EAL arg: --vdev net_af_packet0,iface=lo,qpairs=1,fanout_mode=hash", r.stderr)
        self.assertIn("engine.burst_size=4294967295 is above max 256; clamping", r.stderr)
        self.assertIn("engine.tx_defer_queue_size=1000 is not a power of two; using default 256", r.stderr)
        self.assertIn("Port mask 0x1 (from config ports section)", r.stderr)
        self.assertIn("ERR engine: No Ethernet ports available", r.stderr)
        self.assertNotIn("Created mbuf pool", r.stderr)

    def test_no_ports_section(self):
        config = self.dpi.write_config()
        r = self.dpi.run(["--", "-c", config])
        self.assertEqual(r.returncode, 1)
        self.assertIn("No ports configured. Add a 'ports' section with 'lan' and 'wan' to config", r.stderr)


class ServiceUnit(unittest.TestCase):
    def test_unit_verifies_against_the_built_binary(self):
        need(self, shutil.which("systemd-analyze"), "systemd-analyze")
        with open(os.path.join(ARGS.source, "engine/dpi/share/nv-dpi.service")) as f:
            unit = f.read()
        for line in ("Type=notify", "NotifyAccess=main", "WatchdogSec=10s", "User=norvane",
                     "AmbientCapabilities=CAP_NET_RAW", "StateDirectory=norvane", "WorkingDirectory=%S/norvane",
                     "Restart=on-failure", "RestartForceExitStatus=75", "ExecReload=/bin/kill -HUP $MAINPID"):
            self.assertIn("\n" + line + "\n", unit)
        with tempfile.TemporaryDirectory() as d:
            for name, binary, status in (("nv-dpi.service", ARGS.dpi, 0), ("broken.service", "/nonexistent/nv-dpi", 1)):
                with self.subTest(name):
                    path = os.path.join(d, name)
                    with open(path, "w") as f:
                        f.write(unit.replace("/opt/norvane/bin/nv-dpi", binary))
                    r = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, text=True)
                    self.assertEqual(r.returncode, status, r.stderr)


class RunCommand(unittest.TestCase):
    def test_sample_regenerates_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "sample.pcap")
            subprocess.run([sys.executable, os.path.join(ARGS.source, "engine/dpi/share/make_sample.py"), out],
                           check=True)
            with open(out, "rb") as a, open(ARGS.sample, "rb") as b:
                self.assertEqual(hashlib.sha256(a.read()).hexdigest(), hashlib.sha256(b.read()).hexdigest())
            self.assertLess(os.path.getsize(ARGS.sample), 200 * 1024)

    def test_make_run_prints_results_that_agree(self):
        need(self, shutil.which("tshark"), "tshark")
        with tempfile.TemporaryDirectory() as d:
            run = os.path.join(d, "run")
            env = dict(os.environ, NV_RUN_DIR=run)
            r = subprocess.run([os.path.join(ARGS.source, "scripts/run-sample"), ARGS.build], capture_output=True,
                               text=True, env=env, timeout=900)
            self.assertEqual(r.returncode, 0, r.stderr[-3000:])
            self.assertIn(f"JSON lines:      {os.path.realpath(run)}/flows.jsonl", r.stdout)
            self.assertRegex(r.stdout, r"records: 200 NEW, \d+ UPDATE, 200 END; 2 Parquet files")
            if os.geteuid() == 0:
                self.assertIn("NV_ALLOW_ROOT=1", r.stdout)
            self.assertEqual(stat.S_IMODE(os.stat(run).st_mode), 0o700)
            with open(os.path.join(run, "flows.jsonl")) as f:
                records = [json.loads(x) for x in f]
            self.assertEqual(end_totals(records), tshark_conversations(ARGS.sample))
            need(self, have_duckdb(), "DuckDB (@duckdb/node-api)")
            rows = duckdb([f"select count(*)::varchar from read_parquet('{run}/store/**/flows-*.parquet')"])
            self.assertEqual(int(rows[0][0]), len(records))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--dpi", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.dpi = os.path.abspath(ARGS.dpi)
    ARGS.sample = os.path.join(ARGS.source, "engine/dpi/share/sample.pcap")
    Dpi.binary = ARGS.dpi
    Dpi.sample = ARGS.sample
    if os.geteuid() == 0:
        test_user()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
