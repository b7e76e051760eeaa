#!/usr/bin/env python3
"""Restart carry-over and the live table on the real nv-dpi with the naming plug-in: two runs in
a row on one carry-over file (the first stopped by SIGTERM after its packets, the second
continuing its connections mid-stream), a foreign file at the path that survives both runs, two
engines on one path, and the live table sampled by the plug-in while the engine runs.

    nv_dpi_carryover_test.py --dpi BIN --plugin NAMING_SO
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, wait_for  # noqa: E402

ARGS = None
CLIENT, SERVER = "192.168.1.10", "10.0.0.1"
SYN, ACK, PSH = 0x02, 0x10, 0x08


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def tcp_frame(src, dst, sport, dport, flags, seq, ack, payload=b""):
    s, d = bytes(map(int, src.split("."))), bytes(map(int, dst.split(".")))
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload
    tcp = tcp[:16] + struct.pack("!H", checksum(s + d + struct.pack("!BBH", 0, 6, len(tcp)) + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 1, 0x4000, 64, 6, 0, s, d)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00" + ip + tcp


def capture(frames):
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for i, frame in enumerate(frames):
        out += struct.pack("<IIII", 1700000000 + i, 0, len(frame), len(frame)) + frame
    return out


def opening(port):
    """A whole connection start: handshake, request and answer."""
    return [tcp_frame(CLIENT, SERVER, port, 80, SYN, 1000, 0),
            tcp_frame(SERVER, CLIENT, 80, port, SYN | ACK, 5000, 1001),
            tcp_frame(CLIENT, SERVER, port, 80, ACK, 1001, 5001),
            tcp_frame(CLIENT, SERVER, port, 80, PSH | ACK, 1001, 5001, b"GET / HTTP/1.1\r\n\r\n"),
            tcp_frame(SERVER, CLIENT, 80, port, PSH | ACK, 5001, 1019, b"HTTP/1.1 200 OK\r\n\r\n")]


def continuing(port):
    """The next packets of a connection that was running before the restart."""
    return [tcp_frame(CLIENT, SERVER, port, 80, PSH | ACK, 9001, 7001, b"GET /next HTTP/1.1\r\n\r\n"),
            tcp_frame(SERVER, CLIENT, 80, port, PSH | ACK, 7001, 9024, b"HTTP/1.1 200 OK\r\n\r\n")]


FIRST_RUN = capture(opening(40000) + opening(40001))
# 40000 goes on mid-stream; 40001 is opened anew with a SYN.
SECOND_RUN = capture(continuing(40000) + opening(40001))


class CarryOver(unittest.TestCase):
    def setUp(self):
        self.dpi = Dpi()
        self.procs = []
        bundle = self.dpi.path("plugins/naming")
        os.mkdir(bundle, 0o700)
        shutil.copy(ARGS.plugin, os.path.join(bundle, "plugin.so"))
        with open(os.path.join(bundle, "plugin.so"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        files = {"plugin.jsonc": json.dumps({"id": "naming", "enabled": True, "config": {}}),
                 "config.schema.json": '{"type": "object"}',
                 ".manifest.sha256": f"sha256:{digest}  plugin.so\n"}
        for name, text in files.items():
            with open(os.path.join(bundle, name), "w") as f:
                f.write(text)
        for name in os.listdir(bundle):
            self.dpi.own(os.path.join(bundle, name))
        self.dpi.own(bundle)
        self.state = self.dpi.path("state")
        os.mkdir(self.state, 0o700)
        self.dpi.own(self.state)
        self.carry = os.path.join(self.state, "flows.carry")
        self.captures = {}
        for name, data in (("first.pcap", FIRST_RUN), ("second.pcap", SECOND_RUN)):
            self.captures[name] = self.dpi.path(name)
            with open(self.captures[name], "wb") as f:
                f.write(data)
        self.env = None if self.dpi.user is not None else {"NV_ALLOW_ROOT": "1"}

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.dpi.cleanup()

    def configure(self, flows, live_output=None):
        config = {} if live_output is None else {"live_output": live_output}
        with open(self.dpi.path("plugins/naming/plugin.jsonc"), "w") as f:
            json.dump({"id": "naming", "enabled": True, "config": config}, f)
        return self.dpi.write_config(
            flow_table={"buffer_ring_bytes": 256, "restart_carryover": {"enabled": True, "path": self.carry}},
            flow_logger={"update_interval_sec": 30, "backends": {
                "lines": {"enabled": True, "type": "json", "path": self.dpi.path(flows)}}})

    def start_on_fifo(self, flows, log_name, live_output=None):
        """An engine reading a FIFO that stays open until the test stops it."""
        config = self.configure(flows, live_output)
        fifo = self.dpi.path(log_name + ".fifo")
        os.mkfifo(fifo, 0o600)
        self.dpi.own(fifo)
        self.dpi.log = self.dpi.path(log_name)
        proc = self.dpi.start(["--", "-c", config, "-r", fifo], self.env)
        self.procs.append(proc)
        # Read-write, so the open cannot wait for an engine that failed to start.
        writer = os.fdopen(os.open(fifo, os.O_RDWR), "wb")
        return proc, writer

    def first_run(self):
        proc, writer = self.start_on_fifo("first.jsonl", "first.log")
        writer.write(FIRST_RUN)
        writer.flush()
        wait_for(lambda: sum(r["type"] == "NEW" for r in self.records("first.jsonl")) == 2, "both flows logged")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), 0, self.dpi.log_text()[-2000:])
        writer.close()
        return self.dpi.log_text()

    def second_run(self):
        config = self.configure("second.jsonl")
        self.dpi.log = self.dpi.path("second.log")
        r = self.dpi.run(["--", "-c", config, "-r", self.captures["second.pcap"]], self.env)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        return r.stderr

    def records(self, name):
        path = self.dpi.path(name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def ends(self, name):
        return {r["src_port"]: r for r in self.records(name) if r["type"] == "END"}

    def test_second_run_restores_mid_stream_flows_and_classifies_reopened_ones(self):
        log = self.first_run()
        self.assertIn(f"INFO engine: restart carry-over: no saved flows at {self.carry}", log)
        self.assertIn(f"INFO engine: restart carry-over: saved 2 flows to {self.carry}", log)
        with open(self.carry, "rb") as f:
            self.assertEqual(f.read(8), b"NVCARRY\0")
        self.assertEqual(os.stat(self.carry).st_mode & 0o777, 0o600)

        log = self.second_run()
        self.assertIn("INFO engine: restart carry-over: loaded 2 saved flows, 2 restorable", log)
        ends = self.ends("second.jsonl")
        self.assertEqual(set(ends), {40000, 40001})
        restored, reopened = ends[40000], ends[40001]
        self.assertEqual(restored["matched_signature"], "carryover")
        self.assertEqual((restored["base_app"], restored["app"]), ("http", "http/1.1"))
        self.assertNotEqual(reopened["matched_signature"], "carryover")
        self.assertEqual(reopened["app"], "http/1.1", "classified afresh by the plug-in")
        self.assertEqual(reopened["hostname"], "naming.example")
        self.assertEqual(restored["hostname"], "", "the plug-in never saw the restored flow")
        self.assertIn(f"restart carry-over: saved 2 flows to {self.carry}", log)

    def test_foreign_file_at_the_path_survives_both_runs(self):
        foreign = b"a user's notes, not a carry-over file\n"
        with open(self.carry, "wb") as f:
            f.write(foreign)
        self.dpi.own(self.carry)
        for run in (self.first_run, self.second_run):
            log = run()
            self.assertIn(f"WARNING engine: restart carry-over: left {self.carry} in place (not a carry-over file)",
                          log)
            self.assertNotIn("restart carry-over: saved", log)
            with open(self.carry, "rb") as f:
                self.assertEqual(f.read(), foreign)
        self.assertNotEqual(self.ends("second.jsonl")[40000]["matched_signature"], "carryover")

    def test_second_engine_on_the_same_path_runs_without_carry_over(self):
        proc, writer = self.start_on_fifo("first.jsonl", "first.log")
        self.dpi.wait_log("restart carry-over: no saved flows at")
        log = self.second_run()
        self.assertIn(f"WARNING engine: restart carry-over: ignored {self.carry} (in use by another nv-dpi)", log)
        self.assertNotIn("restart carry-over: saved", log)
        self.dpi.log = self.dpi.path("first.log")
        writer.write(FIRST_RUN)
        writer.close()
        self.assertEqual(proc.wait(timeout=60), 0, self.dpi.log_text()[-2000:])
        self.assertIn(f"restart carry-over: saved 2 flows to {self.carry}", self.dpi.log_text())

    def test_live_table_sampled_while_the_engine_runs(self):
        live = self.dpi.path("live.jsonl")
        proc, writer = self.start_on_fifo("first.jsonl", "first.log", live_output=live)
        writer.write(FIRST_RUN)
        writer.flush()

        def sampled():
            if not os.path.exists(live):
                return None
            with open(live) as f:
                lines = [json.loads(line) for line in f]
            return lines if len(lines) == 2 and all(x["pid"] for x in lines) else None

        lines = wait_for(sampled, "both flows in a live sample with their process")
        for line in lines:
            self.assertEqual((line["pid"], line["process"], line["process_app"]), (4242, "curl", "org.example.curl"))
            self.assertEqual((line["named"], line["classifier"]), (0, ["risk", "high"]))
            self.assertEqual((line["scored"], line["score"]), (0, ["threat", "tense"]))
            self.assertEqual(line["revision"], "00000000000000c1")
            flow = line["flow"]
            self.assertEqual((flow["type"], flow["app"], flow["hostname"]), ("UPDATE", "http/1.1", "naming.example"))
            self.assertEqual(flow["src_port"], line["src_port"])
            self.assertEqual(flow["classifier_revision"], "00000000000000c1")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), 0, self.dpi.log_text()[-2000:])
        writer.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--dpi", required=True)
    parser.add_argument("--plugin", required=True)
    ARGS, rest = parser.parse_known_args()
    Dpi.binary = os.path.abspath(ARGS.dpi)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
