#!/usr/bin/env python3
"""Live subscriptions, flows and event streams of the real nv-dpi, answered by the API test
plug-in's scripted live services: the routes over curl, the flow detail's chunks with
curl --raw, and the event streams read over the local socket with http.client.

    nv_dpi_live_test.py --dpi BIN --source ROOT --build DIR --fixture PLUGIN
"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, wait_for, strict_json, api_test_args  # noqa: E402
import live_pages as pages  # noqa: E402

ARGS = None
QUERY = {"grouping": "app", "cadence_ms": 1000, "max_rows": 500, "columns": ["total_bytes", "throughput"]}
COLUMN_IDS = [3, 8]


def monotonic_ms():
    return int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000)


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout=60):
        super().__init__("localhost", timeout=timeout)
        self.path = path

    def connect(self):
        self.sock = self.raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.path)


class Events:
    """One SSE answer read line by line: the preamble, then events as (id, name, data)."""

    def __init__(self, socket_path, target, headers=None):
        self.conn = UnixConnection(socket_path)
        self.conn.request("GET", target, headers=headers or {})
        self.response = self.conn.getresponse()
        self.status = self.response.status
        self.epoch = None
        self.sequence = 0
        self.ended = False

    def body(self):
        return self.response.read()

    def preamble(self):
        return self.response.readline() + self.response.readline()

    def next(self):
        """The next event, skipping heartbeat comments; None at the end of the stream."""
        fields = {}
        while True:
            line = self.response.readline()
            if not line:
                return None
            line = line.decode()
            if line == "\n":
                if fields:
                    return self.checked(fields.get("id"), fields.get("event"), strict_json(fields["data"]))
                continue
            if line.startswith(":"):
                continue
            name, _, value = line.rstrip("\n").partition(": ")
            assert name not in fields, f"repeated field {name}"
            fields[name] = value

    def checked(self, event_id, name, data):
        """Every event carries the stream's epoch and the next sequence number, in id and data."""
        if self.epoch is None:
            self.epoch = data["stream_epoch"]
        self.sequence += 1
        assert event_id == f"{self.epoch}:{self.sequence}", (event_id, self.epoch, self.sequence)
        assert (data["stream_epoch"], data["sequence"]) == (self.epoch, str(self.sequence)), data
        assert self.ended is False, "nothing follows the error event"
        self.ended = name == "error"
        return event_id, name, data

    def close(self):
        """Goes away at once, as a killed client does."""
        try:
            self.conn.raw.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass  # the engine ended the stream and the socket is closed already
        self.response.close()
        self.conn.close()
        self.conn.raw.close()


class Script:
    """The test plug-in's answer folder, readable and writable by the engine's user."""

    def __init__(self, folder, own):
        self.folder = folder
        self.own = own
        os.makedirs(folder, 0o700, exist_ok=True)
        own(folder)

    def put(self, service, answer, call=None, delay_ms=0, status=None):
        name = service if call is None else f"{service}.{call}"
        pages.write_answer(self.folder, service + ".tmp", answer, delay_ms=delay_ms, status=status)
        os.replace(os.path.join(self.folder, service + ".tmp"), os.path.join(self.folder, name))
        self.own(os.path.join(self.folder, name))

    def calls(self, service):
        return [call for call in pages.read_calls(self.folder) if call[0] == service]


class LiveTest(unittest.TestCase):
    def setUp(self):
        self.dpi = Dpi()
        self.proc = None
        os.mkdir(self.dpi.path("api"), 0o700)
        self.dpi.own(self.dpi.path("api"))
        self.socket = self.dpi.path("api/api.sock")
        self.script = Script(self.dpi.path("fixture"), self.dpi.own)
        bundle = self.dpi.path("plugins/live")
        os.mkdir(bundle, 0o700)
        shutil.copyfile(ARGS.fixture, os.path.join(bundle, "plugin.so"))
        os.chmod(os.path.join(bundle, "plugin.so"), 0o755)
        with open(os.path.join(bundle, "plugin.jsonc"), "w") as f:
            f.write('{"id": "live", "enabled": true, "config": {}}\n')
        with open(os.path.join(bundle, "config.schema.json"), "w") as f:
            f.write('{"type": "object"}\n')
        sums = subprocess.run(["sha256sum", "plugin.so"], cwd=bundle, capture_output=True, text=True, check=True)
        with open(os.path.join(bundle, ".manifest.sha256"), "w") as f:
            f.write("sha256:" + sums.stdout)
        for name in os.listdir(bundle):
            self.dpi.own(os.path.join(bundle, name))
        self.dpi.own(bundle)

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dpi.cleanup()

    def start(self, **limits):
        owner = self.dpi.user.pw_uid if self.dpi.user is not None else os.geteuid()
        api = {"enabled": True, "local": {"socket_path": self.socket, "owner": owner}, "https": {"enabled": False}}
        if limits:
            api["limits"] = {k: v for k, v in limits.items() if k != "output_stall_ms"}
            if "output_stall_ms" in limits:
                api["timeouts"] = {"output_stall_ms": limits["output_stall_ms"]}
                api["limits"].pop("output_stall_ms", None)
        self.dpi.write_config(api=api)
        env = {"NV_FIXTURE_DIR": self.script.folder}
        if self.dpi.user is None:
            env["NV_ALLOW_ROOT"] = "1"
        self.proc = self.dpi.start(["-c", self.dpi.config, "-r", Dpi.sample, "-L", "-D", "1"], extra_env=env)
        try:
            wait_for(lambda: os.path.exists(self.socket) and self.call("GET", "/v1/capabilities")[0] == 200,
                     "the API to answer")
        except AssertionError:
            raise AssertionError("the API did not answer:\n" + self.dpi.log_text()[-3000:])

    def call(self, method, path, body=None):
        conn = UnixConnection(self.socket)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            data = body if isinstance(body, (bytes, str)) or body is None else json.dumps(body)
            conn.request(method, path, body=data, headers=headers)
            response = conn.getresponse()
            text = response.read().decode()
            return response.status, strict_json(text) if text else None, response
        except OSError:
            return 0, None, None
        finally:
            conn.close()

    def create(self, generation="1", query=QUERY):
        code, answer, response = self.call("POST", "/v1/live/subscriptions", {"generation": generation, "query": query})
        self.assertEqual(code, 201, answer)
        self.assertEqual(response.getheader("Location"), "/v1/live/subscriptions/" + answer["data"]["subscription_id"])
        return answer["data"]

    def error(self, method, path, body=None):
        code, answer, _ = self.call(method, path, body)
        return code, answer["error"]["code"], answer["error"]["message"], answer["error"].get("details")

    def script_stream(self, rows=3, generation=1, next_due_after_ms=600000):
        self.script.put("live.validate", pages.validate(session_id=7))
        self.script.put("live.attach", pages.attach(0, 99, 7, 0))
        self.script.put("live.sweep", pages.sweep(1, generation, COLUMN_IDS, rows, next_due_ms=monotonic_ms() + next_due_after_ms))
        self.script.put("live.chunk", pages.chunk(1, 0, rows, COLUMN_IDS, pages.snapshot_rows(rows, COLUMN_IDS)))
        self.script.put("live.detach", pages.detach())

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def test_capability_subscriptions_and_their_bad_input(self):
        self.script.put("live.validate", pages.validate(session_id=7))
        self.start()
        code, caps, _ = self.call("GET", "/v1/capabilities")
        live = caps["data"]["live"]
        self.assertEqual((live["available"], live["reason"]), (True, None), live)
        self.assertEqual((len(live["fields"]), len(live["columns"]), live["operations"][2]), (20, 31, "contains"))
        self.assertEqual(live["limits"]["max_streams"], 3)

        first = self.create()
        self.assertEqual((first["generation"], first["session_id"]), ("1", "7"))
        self.assertEqual(first["events_path"], f"/v1/live/subscriptions/{first['subscription_id']}/events")
        second = self.create()
        self.assertEqual(self.error("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY}),
                         (429, "busy", "every Live subscription allowed by limits.max_streams is in use",
                          {"reason": "max_streams"}))
        sid = first["subscription_id"]
        for query, reason in [("generation=0", None), ("generation=01", None), ("", None)]:
            code, name, message, _ = self.error("DELETE", f"/v1/live/subscriptions/{sid}?{query}")
            self.assertEqual((code, name, message),
                             (400, "invalid_request", "generation is required as a canonical decimal from 1"), query)
        self.assertEqual(self.error("DELETE", f"/v1/live/subscriptions/{sid}?generation=1")[1], "stale_generation")
        self.assertEqual(self.error("DELETE", f"/v1/live/subscriptions/{sid.upper()}?generation=2")[1], "not_found")

        validations = len(self.script.calls("live.validate"))
        code, name, _, _ = self.error("PUT", f"/v1/live/subscriptions/{sid}", {"generation": "1", "query": QUERY})
        self.assertEqual((code, name), (409, "stale_generation"))
        self.assertEqual(len(self.script.calls("live.validate")), validations, "refused before the module")
        code, answer, _ = self.call("PUT", f"/v1/live/subscriptions/{sid}", {"generation": "5", "query": QUERY})
        self.assertEqual((code, answer["data"]), (200, {"subscription_id": sid, "generation": "5"}))
        code, answer, _ = self.call("DELETE", f"/v1/live/subscriptions/{sid}?generation=6")
        self.assertEqual((code, answer["data"]), (200, {"subscription_id": sid, "generation": "6"}))
        self.assertEqual(self.error("PUT", f"/v1/live/subscriptions/{sid}", {"generation": "9", "query": QUERY})[1],
                         "not_found")
        code, answer, _ = self.call("DELETE", f"/v1/live/subscriptions/{second['subscription_id']}?generation=2")
        self.assertEqual(code, 200, answer)

        bad = [
            ({"generation": "1", "query": dict(QUERY, max_rows=501)}, "out_of_range", "query.max_rows"),
            ({"generation": "1", "query": dict(QUERY, cadence_ms=250.5)}, "wrong_type", "query.cadence_ms"),
            ({"generation": "1", "query": dict(QUERY, cadence_ms=249)}, "out_of_range", "query.cadence_ms"),
            ({"generation": "1", "query": dict(QUERY, path=["application_app"])}, "not_allowed", "query.path[0]"),
            ({"generation": "1", "query": dict(QUERY, path=["app", "app"])}, "duplicate", "query.path[1]"),
            ({"generation": "1", "query": dict(QUERY, columns=[])}, "empty", "query.columns"),
            ({"generation": "1", "query": dict(QUERY, columns=pages.COLUMNS + ["total_bytes"])}, "too_many",
             "query.columns"),
            ({"generation": "1", "query": dict(QUERY, sort_column="upload_bytes")}, "not_selected",
             "query.sort_column"),
            ({"generation": "1", "query": dict(QUERY, sort_column="throughput", sort_by_key=True)}, "sort_conflict",
             "query.sort_column"),
            ({"generation": "1", "query": dict(QUERY, filters=[{"field": "destination_port", "operation": "contains",
                                                                "value": "443"}])},
             "operation_not_supported", "query.filters[0].operation"),
            ({"generation": "1", "query": dict(QUERY, filters=[{"field": "destination_port", "operation": "eq",
                                                                "value": "0443"}])},
             "noncanonical_value", "query.filters[0].value"),
            ({"generation": "1", "query": dict(QUERY, filters=[{"field": "source_ip", "operation": "gt",
                                                                "value": "10.0.0.1"}])},
             "operation_not_supported", "query.filters[0].operation"),
            ({"generation": "1", "query": dict(QUERY, filters=[{"field": "app", "operation": "eq", "value": "x",
                                                                "note": "y"}])},
             "unknown_member", "query.filters[0]"),
        ]
        for body, reason, member in bad:
            code, name, _, details = self.error("POST", "/v1/live/subscriptions", body)
            self.assertEqual((code, name, details), (422, "invalid_query", {"reason": reason, "member": member}), body)
        for body, message in [
            ([], "the body must be a JSON object"),
            ({"generation": "1", "query": QUERY, "x": 1}, "the body has a member the contract does not define"),
            ({"query": QUERY}, "generation is required"),
            ({"generation": "01", "query": QUERY}, "generation must be a canonical decimal string from 1"),
            ({"generation": 1, "query": QUERY}, "generation must be a canonical decimal string from 1"),
            ({"generation": "1"}, "query is required"),
        ]:
            self.assertEqual(self.error("POST", "/v1/live/subscriptions", body)[:3], (400, "invalid_request", message))
        self.assertEqual(self.error("POST", "/v1/live/flows", {"generation": "1", "query": QUERY, "session_id": "3"})[2],
                         "session_id and after_instance_id appear together or not at all")

        self.script.put("live.validate", pages.page(pages.VALIDATE, 2))
        self.assertEqual(self.error("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY}),
                         (422, "invalid_query", "the Live module refused the query", {"reason": "module_rejected"}))
        self.script.put("live.validate", pages.page(pages.VALIDATE, 2), status=0)
        self.assertEqual(self.error("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY})[:3],
                         (500, "internal_error", "the Live module answered malformed data"))
        self.script.put("live.validate", pages.page(pages.VALIDATE, 18))
        self.assertEqual(self.error("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY})[2],
                         "the Live module answered malformed data")
        self.script.put("live.validate", pages.validate(session_id=7), delay_ms=3000)
        self.assertEqual(self.error("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY})[1],
                         "deadline_exceeded")
        self.script.put("live.validate", pages.validate(session_id=7))
        wait_for(lambda: self.call("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY})[0] == 201,
                 "a create after the late one")
        self.create()
        self.assertEqual(self.error("POST", "/v1/live/subscriptions", {"generation": "1", "query": QUERY})[1], "busy",
                         "the late create left no subscription behind, and two is the most")
        self.assertIsNone(self.proc.poll())

    def test_flow_pages_and_a_chunked_flow_detail(self):
        self.start()
        self.script.put("live.list_flows", pages.list_flows(7, [(3, 30), (9, 90)], total=5, more=True))
        code, answer, _ = self.call("POST", "/v1/live/flows", {"generation": "4", "query": QUERY})
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["data"], {"generation": "4", "session_id": "7",
                                          "flows": [{"instance_id": "3", "flow_id": 30},
                                                    {"instance_id": "9", "flow_id": 90}],
                                          "next_after_instance_id": "9", "total_matches": 5, "skipped_busy": 0,
                                          "gap": False})
        request = self.script.calls("live.list_flows")[-1][1]
        self.assertEqual(request[:8], b"NVLQ\x01\x00\x06\x00")
        code, answer, _ = self.call("POST", "/v1/live/flows", {"generation": "4", "query": QUERY, "session_id": "7",
                                                               "after_instance_id": "9"})
        self.assertEqual(code, 200, answer)
        self.assertEqual(self.script.calls("live.list_flows")[-1][1][6:8], b"\x06\x01", "a continuation")
        self.script.put("live.list_flows", pages.list_flows(7, [(5, 1), (5, 2)]))
        self.assertEqual(self.error("POST", "/v1/live/flows", {"generation": "4", "query": QUERY})[2],
                         "the Live module answered malformed data")

        text = json.dumps({"flow": "x" * (300 * 1024), "quote": "\"\\\n", "name": "caf\u00e9"})
        self.script.put("live.flow_detail", pages.flow_detail(text))
        out = subprocess.run(["curl", "-s", "-S", "--raw", "--unix-socket", self.socket,
                              "http://localhost/v1/live/flows/12?session_id=7&generation=3"],
                             capture_output=True, timeout=60, check=True).stdout
        sizes, body, rest = [], b"", out
        while rest:
            line, _, rest = rest.partition(b"\r\n")
            size = int(line, 16)
            sizes.append(size)
            body, rest = body + rest[:size], rest[size + 2:]
            if size == 0:
                break
        self.assertGreaterEqual(len([s for s in sizes if s]), 2, sizes)
        self.assertLessEqual(max(sizes), 256 * 1024)
        envelope = strict_json(body.decode())
        self.assertEqual(envelope["data"]["flow_json"], text)
        self.assertEqual((envelope["data"]["instance_id"], envelope["data"]["session_id"]), ("12", "7"))
        self.assertEqual(self.script.calls("live.flow_detail")[-1][1][16:24], (12).to_bytes(8, "little"))
        self.assertEqual(self.error("GET", "/v1/live/flows/012?session_id=7&generation=3")[2],
                         "instance_id must be a canonical decimal from 1")
        self.assertEqual(self.error("GET", "/v1/live/flows/12?generation=3")[2],
                         "session_id is required as a canonical decimal from 1")
        self.script.put("live.flow_detail", pages.page(pages.FLOW_DETAIL, 10))
        self.assertEqual(self.error("GET", "/v1/live/flows/12?session_id=7&generation=3")[:2], (404, "flow_not_found"))
        self.assertIsNone(self.proc.poll())

    def read_snapshot(self, events, expect_rows):
        begin = events.next()
        self.assertEqual(begin[1], "snapshot_begin", begin)
        self.assertEqual(begin[2]["row_count"], expect_rows)
        rows = []
        while True:
            event = events.next()
            if event[1] != "snapshot_chunk":
                break
            rows += event[2]["rows"]
        self.assertEqual(event[1], "snapshot_end", event)
        self.assertEqual(len(rows), expect_rows)
        return begin, rows, event

    def test_event_stream_cycle_deletion_and_reconnect(self):
        self.script_stream(rows=3)
        self.start()
        baseline = self.fd_count()
        sub = self.create()
        events = Events(self.socket, sub["events_path"])
        self.assertEqual(events.status, 200)
        self.assertEqual(events.preamble(), b"retry: 1000\n\n")
        reset = events.next()
        self.assertEqual(reset[1], "reset")
        epoch = reset[2]["stream_epoch"]
        self.assertEqual(reset[0], epoch + ":1")
        self.assertEqual((reset[2]["reason"], reset[2]["session_id"], reset[2]["gap"]), ("initial", "7", True))
        begin, rows, end = self.read_snapshot(events, 3)
        self.assertEqual([begin[0], end[0]], [epoch + ":2", epoch + f":{int(end[2]['sequence'])}"])
        self.assertEqual(rows[0], {"key": "row-00000", "cells": [{"column": "total_bytes", "count": "3"},
                                                                 {"column": "throughput", "value": 0.1}]})
        self.assertEqual((end[2]["chunk_count"], end[2]["total_matches"]), (1, 3))
        self.assertEqual(begin[2]["input_received"], None, "no deltas on the first sweep")

        code, name, _, _ = self.error("GET", sub["events_path"])
        self.assertEqual((code, name), (409, "stream_attached"))

        code, _, _ = self.call("DELETE", f"/v1/live/subscriptions/{sub['subscription_id']}?generation=2")
        self.assertEqual(code, 200)
        self.assertIsNone(events.next(), "the stream ends without an error event")
        events.close()
        wait_for(lambda: len(self.script.calls("live.detach")) == 1, "one live.detach")
        wait_for(lambda: self.fd_count() <= baseline, "the descriptors back at their baseline")

        sub = self.create()
        events = Events(self.socket, sub["events_path"])
        events.preamble()
        self.assertEqual(events.next()[2]["reason"], "initial")
        self.read_snapshot(events, 3)
        events.close()
        wait_for(lambda: len(self.script.calls("live.detach")) == 2, "the detach after the client went away")
        events = Events(self.socket, sub["events_path"])
        events.preamble()
        reset = events.next()
        self.assertEqual((reset[2]["reason"], reset[0].split(":")[1]), ("reconnect", "1"))
        self.read_snapshot(events, 3)

        self.script.put("live.sweep", pages.sweep(2, 4, COLUMN_IDS, 0, next_due_ms=monotonic_ms() + 600000))
        code, _, _ = self.call("PUT", f"/v1/live/subscriptions/{sub['subscription_id']}",
                               {"generation": "4", "query": QUERY})
        self.assertEqual(code, 200)
        reset = events.next()
        self.assertEqual((reset[1], reset[2]["reason"], reset[2]["generation"]), ("reset", "replaced", "4"))
        begin, _, end = self.read_snapshot(events, 0)
        self.assertEqual(end[2]["chunk_count"], 0)
        # The engine stops in order with the stream open, which ends with at most an error event.
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.dpi.log_text()[-3000:])
        while events.next() is not None:
            pass
        events.close()

    def test_a_stalled_client_is_closed_while_another_stream_goes_on(self):
        columns = list(range(1, 32))
        rows = 300
        self.script.put("live.validate", pages.validate(session_id=7))
        self.script.put("live.attach", pages.attach(0, 99, 7, 0))
        self.script.put("live.sweep", pages.sweep(1, 1, columns, rows))
        self.script.put("live.chunk", pages.chunk(1, 0, rows, columns, pages.snapshot_rows(rows, columns)))
        self.script.put("live.detach", pages.detach())
        self.start(output_stall_ms=500)
        baseline = self.fd_count()
        slow, steady = self.create(), self.create()
        events = Events(self.socket, steady["events_path"])
        events.preamble()
        self.assertEqual(events.next()[1], "reset")
        ends = []

        def follow():
            # Each sweep says the next one is already due, so the stream never idles.
            try:
                while (event := events.next()) is not None:
                    if event[1] == "snapshot_end":
                        ends.append(event)
            except (OSError, AttributeError, ValueError):
                pass  # the test closed the stream under the reader
        reader = threading.Thread(target=follow, daemon=True)
        reader.start()
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(self.socket)
        stalled.sendall(f"GET {slow['events_path']} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        wait_for(lambda: len(self.script.calls("live.detach")) == 1, "the stalled stream closed and detached")
        seen = len(ends)
        wait_for(lambda: len(ends) >= seen + 3, "three more snapshots on the other stream")
        self.assertTrue(reader.is_alive())
        self.assertEqual(len(self.script.calls("live.detach")), 1, "the other stream goes on")
        last = ends[-1][2]
        self.assertEqual((last["row_count"], last["summary"]), (rows, {"active_connections": "3"}), "degraded")
        events.close()
        reader.join(60)
        stalled.close()
        wait_for(lambda: len(self.script.calls("live.detach")) == 2, "the second stream's detach")
        wait_for(lambda: self.fd_count() <= baseline, "the descriptors back at their baseline")
        self.assertEqual(self.error("DELETE", f"/v1/live/subscriptions/{slow['subscription_id']}?generation=1")[1],
                         "stale_generation", "the stalled stream's subscription is idle, not gone")
        self.assertEqual(len(self.script.calls("live.attach")), 2)
        self.assertIsNone(self.proc.poll())

    def test_a_failed_sweep_and_a_replacement_while_a_snapshot_is_half_sent(self):
        columns = list(range(1, 32))
        sweep, chunks = pages.snapshot(2, 1, columns, pages.snapshot_rows(4000, columns),
                                       next_due_ms=monotonic_ms() + 600000)
        self.script_stream(rows=0)
        self.script.put("live.sweep", pages.sweep_error(1, 1, 2), call=1)
        self.script.put("live.sweep", sweep, call=2)
        for n, chunk in enumerate(chunks, 1):
            self.script.put("live.chunk", chunk, call=n)
        self.script.put("live.sweep", pages.sweep(3, 2, COLUMN_IDS, 0, next_due_ms=monotonic_ms() + 600000), call=3)
        self.start()
        sub = self.create()
        events = Events(self.socket, sub["events_path"])
        events.preamble()
        self.assertEqual(events.next()[1], "reset")
        begin = events.next()[2]
        self.assertEqual((begin["sweep_error"], begin["interval_ms"], begin["skipped_busy"], begin["dropped_ends"],
                          begin["warmup"], begin["gap"], begin["row_count"]),
                         ("memory_limit", None, None, None, True, True, 0))
        end = events.next()[2]
        self.assertEqual((end["chunk_count"], end["total_matches"], end["summary"], end["global_summary"]),
                         (0, None, None, None))
        self.assertEqual(events.next()[2]["row_count"], 4000)

        # The client reads nothing while it replaces the query, so the snapshot cannot be sent whole.
        code, _, _ = self.call("PUT", f"/v1/live/subscriptions/{sub['subscription_id']}",
                               {"generation": "2", "query": QUERY})
        self.assertEqual(code, 200)
        kinds = []
        while not kinds or kinds[-1] != "reset":
            event = events.next()
            kinds.append(event[1])
        self.assertEqual((event[2]["reason"], event[2]["generation"]), ("replaced", "2"))
        self.assertEqual(set(kinds[:-1]), {"snapshot_chunk"}, "no snapshot_end for the abandoned snapshot")
        self.assertLess(len(kinds) - 1, len(chunks))
        self.assertEqual([events.next()[1], events.next()[1]], ["snapshot_begin", "snapshot_end"])
        events.close()

    def test_lost_attachment_and_an_unknown_subscription(self):
        self.script_stream(rows=0)
        self.script.put("live.sweep", pages.page(pages.SWEEP, 5))
        self.start()
        self.assertEqual(self.error("GET", "/v1/live/subscriptions/" + "a" * 32 + "/events")[:2], (404, "not_found"))
        sub = self.create()
        events = Events(self.socket, sub["events_path"])
        events.preamble()
        self.assertEqual(events.next()[1], "reset")
        error = events.next()
        self.assertEqual(error[1], "error")
        self.assertEqual((error[2]["code"], error[2]["reason"]), ("internal_error", "attachment_lost"))
        self.assertEqual(error[0].split(":")[1], "2")
        self.assertIsNone(events.next())
        events.close()
        out = subprocess.run(["curl", "-s", "-S", "-N", "--unix-socket", self.socket,
                              "http://localhost" + sub["events_path"]], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(out.stdout.startswith("retry: 1000\n\n"), out.stdout[:100])
        self.assertEqual([line[7:] for line in out.stdout.splitlines() if line.startswith("event: ")],
                         ["reset", "error"])
        self.assertIn('"reason":"reconnect"', out.stdout, "the subscription's stream left it before")
        probe = f"/v1/live/subscriptions/{sub['subscription_id']}?generation=1"
        self.assertEqual(self.error("DELETE", probe)[1], "stale_generation", "the subscription outlives its stream")
        idle_since = time.monotonic()
        wait_for(lambda: self.call("DELETE", probe)[0] == 404, "the idle subscription to lapse", timeout=90)
        self.assertGreaterEqual(time.monotonic() - idle_since, 29)
        self.assertEqual(self.script.calls("live.detach"), [], "no detach after status 5")


if __name__ == "__main__":
    ARGS, rest = api_test_args("live-runs", "--fixture", tools=("curl", "setpriv", "sha256sum"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
