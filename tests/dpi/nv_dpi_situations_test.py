#!/usr/bin/env python3
"""The situations routes of the real nv-dpi over the API test plug-in: the event stream read by
the python reader and by curl -N, acknowledgements, the capability section, refused input, and
clients that vanish mid-stream.

    nv_dpi_situations_test.py --dpi BIN --fixture PLUGIN --source ROOT --build DIR
"""
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, need, wait_for, api_test_args, strict_json  # noqa: E402
from sse_reader import SseStream  # noqa: E402

ARGS = None
EPOCH = 0x0123456789ABCDEF
MALFORMED = {"code": "internal_error", "message": "the situations module answered malformed data"}


def batch(epoch, entries, dropped=0, queued=0, more=0, kind=0):
    body = b"".join(struct.pack("<QI", seq, len(text)) + text for seq, text in entries)
    last = entries[-1][0] if entries else 0
    return struct.pack("<4sBBHQQIIQII", b"NVSR", 1, kind, 0, epoch, dropped, queued, len(entries), last,
                       more, 0) + body


def sid(epoch, seq):
    return f"{epoch:016x}{seq:016x}"


class Situations(unittest.TestCase):
    def setUp(self):
        need(self, shutil.which("curl") is not None, "curl")
        self.dpi = Dpi()
        self.proc = None
        self.script = self.dpi.path("script")
        for sub in ("api", "script"):
            os.mkdir(self.dpi.path(sub), 0o700)
            self.dpi.own(self.dpi.path(sub))
        self.socket = self.dpi.path("api/api.sock")
        self.install_plugin()

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            # an orderly stop after every test: a sanitized build reports its leaks here
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                code = None
            if self._outcome.success:
                self.assertEqual(code, 0, self.dpi.log_text()[-3000:])
        self.dpi.cleanup()

    def install_plugin(self):
        folder = self.dpi.path("plugins/situations")
        os.mkdir(folder, 0o755)
        shutil.copyfile(ARGS.fixture, os.path.join(folder, "plugin.so"))
        os.chmod(os.path.join(folder, "plugin.so"), 0o755)
        with open(os.path.join(folder, "plugin.jsonc"), "w") as f:
            f.write('{"id": "situations", "enabled": true, "config": {}}\n')
        with open(os.path.join(folder, "config.schema.json"), "w") as f:
            f.write('{"type": "object"}\n')
        with open(os.path.join(folder, "plugin.so"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(folder, ".manifest.sha256"), "w") as f:
            f.write(f"sha256:{digest}  plugin.so\n")
        for name in [""] + os.listdir(folder):
            self.dpi.own(os.path.join(folder, name))

    def answer(self, name, payload, status=0, delay_ms=0):
        """The scripted answer of service name ("situations.pull.2" for the second call only)."""
        with open(os.path.join(self.script, name), "wb") as f:
            f.write(f"{status} {delay_ms}\n".encode() + payload)

    def start(self, **api):
        owner = self.dpi.user.pw_uid if self.dpi.user is not None else os.geteuid()
        self.dpi.write_config(api={"enabled": True, "local": {"socket_path": self.socket, "owner": owner}, **api})
        env = {"NV_FIXTURE_DIR": self.script}
        if self.dpi.user is None:
            env["NV_ALLOW_ROOT"] = "1"
        self.proc = self.dpi.start(["-c", self.dpi.config, "-r", Dpi.sample, "-L", "-D", "1"], extra_env=env)
        wait_for(lambda: self.alive() and os.path.exists(self.socket) and self.call("GET", "/v1/capabilities")[0] == 200,
                 "the API answering")

    def alive(self):
        self.assertIsNone(self.proc.poll(), self.dpi.log_text()[-3000:])
        return True

    def call(self, method, path, body=None, headers=()):
        args = ["curl", "-s", "-S", "--unix-socket", self.socket, "-X", method, "-w", "\n%{http_code}"]
        for h in headers:
            args += ["-H", h]
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary", body]
        out = subprocess.run(args + ["http://localhost" + path], capture_output=True, text=True, timeout=60)
        text, _, code = out.stdout.rpartition("\n")
        return int(code or 0), strict_json(text) if text else None

    def calls(self, service):
        """Requests the plug-in received for service, in order, as bytes."""
        path = os.path.join(self.script, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            rows = [line.split() for line in f if line.strip()]
        return [bytes.fromhex(r[2]) if len(r) > 2 else b"" for r in rows if r[0] == service]

    def pulls_after(self):
        out = []
        for request in self.calls("situations.pull"):
            magic, version, kind, _, after, limit, _ = struct.unpack("<4sBBHQII", request)
            self.assertEqual((magic, version, kind, limit), (b"NVSQ", 1, 1, 256))
            out.append(after)
        return out

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def open_stream(self, headers=None):
        return SseStream(self.socket, "/v1/situations/events", headers)

    def test_stream_relays_batches_drops_heartbeats_and_reconnects(self):
        texts = [b'{"kind":"new_pair","app":"caf\xc3\xa9"}', b'{"n":2}', b'{ "n" : 3 }', b'{"n":4}', b'{"n":5}']
        self.answer("situations.pull.1", batch(EPOCH, [(1, texts[0]), (2, texts[1]), (3, texts[2])], dropped=5,
                                               queued=7, more=1))
        self.answer("situations.pull.2", batch(EPOCH, [(4, texts[3]), (5, texts[4])], dropped=8, queued=2))
        self.answer("situations.pull", batch(EPOCH, [], dropped=8))
        self.start()
        instance = self.call("GET", "/v1/capabilities")[1]["data"]["engine_instance"]
        baseline = self.descriptors()

        stream = self.open_stream()
        self.assertEqual(stream.status, 200)
        hello = stream.next_event()
        self.assertEqual((hello.event, hello.id), ("hello", None))
        self.assertEqual(hello.json, {"engine_instance": instance, "epoch": f"{EPOCH:016x}", "queued": 7,
                                      "dropped_total": "5", "reason": "initial"})
        got = [stream.next_event() for _ in range(6)]
        self.assertEqual([(e.event, e.id) for e in got],
                         [("situation", sid(EPOCH, 1)), ("situation", sid(EPOCH, 2)), ("situation", sid(EPOCH, 3)),
                          ("dropped", None), ("situation", sid(EPOCH, 4)), ("situation", sid(EPOCH, 5))])
        self.assertEqual([e.data.encode() for e in got if e.event == "situation"], texts)
        self.assertEqual(got[3].json, {"dropped_total": "8", "dropped": "3"})

        code, answer = self.call("GET", "/v1/situations/events")
        self.assertEqual((code, answer["error"]["code"]), (409, "stream_attached"), answer)

        # idle now: the plug-in keeps answering empty batches, the client sees only heartbeats
        while len(stream.heartbeats()) < 2:
            self.assertIsNotNone(stream.next_block(timeout=40))
        first, second = stream.heartbeats()[:2]
        self.assertGreaterEqual(second.at - first.at, 14.0)
        self.assertEqual(len(stream.events()), 7, "nothing but heartbeats on an idle stream")
        afters = self.pulls_after()
        self.assertEqual(afters[:3], [0, 3, 5])
        self.assertTrue(all(a == 5 for a in afters[2:]), afters)
        stream.close()
        wait_for(lambda: self.descriptors() == baseline, "the engine's descriptors back at their baseline")

        # a reconnecting client through curl -N, killed in the middle of its stream
        pulled = len(self.pulls_after())
        curl = subprocess.Popen(["curl", "-s", "-N", "--unix-socket", self.socket, "-H", "Last-Event-ID: x",
                                 "http://localhost/v1/situations/events"], stdout=subprocess.PIPE)
        self.addCleanup(curl.stdout.close)
        self.addCleanup(curl.kill)
        lines = []
        while "event: hello" not in lines[:-1]:
            lines.append(curl.stdout.readline().decode().rstrip("\n"))
        data = lines[-1]
        self.assertEqual(lines[0], "retry: 1000")
        self.assertEqual(strict_json(data[len("data: "):])["reason"], "reconnect")
        self.assertEqual(self.pulls_after()[pulled], 0, "a new stream starts after 0")
        curl.send_signal(signal.SIGKILL)
        curl.wait()
        wait_for(lambda: self.descriptors() == baseline, "the descriptors back after a killed client")
        again = self.open_stream()
        self.assertEqual(again.status, 200, again.body)
        again.close()
        self.alive()

    def test_a_client_that_stops_reading_is_closed_and_others_go_on(self):
        big = b'{"a":"' + b"x" * 8000 + b'","b":"' + b"y" * 8000 + b'"}'
        self.answer("situations.pull", batch(EPOCH, [(n, big) for n in range(1, 16)], more=1))
        self.start(timeouts={"output_stall_ms": 500})
        baseline = self.descriptors()
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(self.socket)
        stalled.sendall(b"GET /v1/situations/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
        wait_for(lambda: len(self.calls("situations.pull")) >= 1, "the stalled stream's first pull")
        # never read: the engine gives up on the client once its output stalls
        wait_for(lambda: self.descriptors() == baseline, "the stalled client closed by the engine")
        received = b""
        while chunk := stalled.recv(65536):
            received += chunk
        self.assertTrue(received.startswith(b"HTTP/1.1 200"), received[:300])
        self.assertIn(b"event: situation\n", received)
        code, _ = self.call("GET", "/v1/capabilities")
        self.assertEqual(code, 200)
        stream = self.open_stream()
        self.assertEqual(stream.status, 200, stream.body)
        self.assertEqual(stream.next_event().event, "hello")
        self.assertEqual(stream.next_event().id, sid(EPOCH, 1))
        stalled.close()
        # the engine stops in order with a stream open; the stream ends with at most one error
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.dpi.log_text()[-3000:])
        while stream.next_event() is not None:
            pass
        stream.check_error_last()
        stream.close()

    def test_epoch_change_then_an_entry_with_a_line_feed_ends_the_stream(self):
        other = EPOCH + 1
        self.answer("situations.pull.1", batch(EPOCH, [(1, b'{"a":1}'), (2, b'{"a":2}')]))
        # a queue that went away for a moment only delays the next pull
        self.answer("situations.pull.2", batch(0, [], kind=2))
        self.answer("situations.pull.3", batch(other, [(9, b'{"hidden":true}')], dropped=4, queued=3))
        self.answer("situations.pull.4", batch(other, [(1, b'{"b":1}')], dropped=4, more=1))
        self.answer("situations.pull.5", batch(other, [(2, b'{"b":\n2}')], dropped=4))
        self.answer("situations.pull", batch(other, [], dropped=4))
        self.start()
        stream = self.open_stream()
        while stream.next_event() is not None:
            pass
        stream.check_error_last()
        events = [(e.event, e.id) for e in stream.events()]
        self.assertEqual(events, [("hello", None), ("situation", sid(EPOCH, 1)), ("situation", sid(EPOCH, 2)),
                                  ("hello", None), ("situation", sid(other, 1)), ("error", None)])
        hello = stream.events()[3].json
        self.assertEqual((hello["reason"], hello["epoch"], hello["dropped_total"], hello["queued"]),
                         ("epoch_changed", f"{other:016x}", "4", 3))
        self.assertEqual(stream.events()[-1].json, MALFORMED)
        self.assertEqual(self.pulls_after()[:5], [0, 2, 2, 0, 1])
        stream.close()
        self.alive()

    def test_failed_first_pulls_acknowledgements_capability_and_refused_input(self):
        # a pull slower than the route's 2 s, then a status word the page does not allow
        self.answer("situations.pull.1", batch(EPOCH, [(1, b'{"late":1}')]), delay_ms=2500)
        self.answer("situations.pull.2", batch(EPOCH, []), status=5)
        self.answer("situations.pull", batch(0, [], kind=2))
        self.answer("situations.ack", struct.pack("<4sBBHIIII", b"NVSR", 1, 0, 0, 3, 1, 4, 0))
        self.start()
        code, answer = self.call("GET", "/v1/situations/events")
        self.assertEqual((code, answer["error"]["code"]), (504, "deadline_exceeded"), answer)
        code, answer = self.call("GET", "/v1/situations/events")
        self.assertEqual((code, answer["error"]), (500, MALFORMED | {"retryable": False, "details": {}}), answer)
        code, answer = self.call("GET", "/v1/situations/events")
        self.assertEqual(code, 503, answer)
        self.assertEqual(answer["error"]["code"], "capability_unavailable")
        self.assertEqual(answer["error"]["details"], {"reason": "queue_unavailable"})

        section = self.call("GET", "/v1/capabilities")[1]["data"]["situations"]
        self.assertEqual(section, {"available": True, "reason": None,
                                   "limits": {"max_ack_ids": 256, "max_situation_bytes": 16384, "poll_ms": 500}})

        old = EPOCH - 1
        ids = [sid(EPOCH, 7), sid(old, 1), sid(EPOCH, 3), sid(EPOCH, 7), sid(old, 2)]
        code, answer = self.call("POST", "/v1/situations/ack", json.dumps({"situation_ids": ids}))
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["data"], {"acked": 3, "unknown": 1 + 2, "queued": 4})
        sent = self.calls("situations.ack")
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0], struct.pack("<4sBBHQH6x3Q", b"NVSQ", 1, 2, 0, EPOCH, 3, 7, 3, 7))

        ids_message = "every situation_id is 32 lowercase hex characters"
        refused = [
            ({"situation_ids": ["0" * 32]}, ids_message),
            ({"situation_ids": [f"{EPOCH:016x}" + "0" * 16]}, ids_message),
            ({"situation_ids": ["0" * 16 + "1".zfill(16)]}, ids_message),
            ({"situation_ids": [sid(EPOCH, 1).upper()]}, ids_message),
            ({"situation_ids": [sid(EPOCH, 1)[:31]]}, ids_message),
            ({"situation_ids": [7]}, ids_message),
            ({"situation_ids": [sid(EPOCH, n) for n in range(1, 258)]}, "situation_ids must be an array of 1 to 256 ids"),
            ({"situation_ids": []}, "situation_ids must be an array of 1 to 256 ids"),
            ({"situation_ids": sid(EPOCH, 1)}, "situation_ids must be an array of 1 to 256 ids"),
            ({"situation_ids": [sid(EPOCH, 1)], "more": 1}, "the body must be an object with situation_ids only"),
            ({}, "the body must be an object with situation_ids only"),
            ([sid(EPOCH, 1)], "the body must be an object with situation_ids only"),
        ]
        for body, message in refused:
            code, answer = self.call("POST", "/v1/situations/ack", json.dumps(body))
            self.assertEqual((code, answer["error"]["code"], answer["error"]["message"]),
                             (400, "invalid_request", message), body)
        self.assertEqual(len(self.calls("situations.ack")), 1, "refused bodies never reach the plug-in")
        code, answer = self.call("POST", "/v1/situations/ack", json.dumps({"situation_ids": [sid(EPOCH, n) for n in
                                                                                              range(1, 257)]}))
        self.assertEqual(code, 200, answer)
        self.alive()


if __name__ == "__main__":
    ARGS, rest = api_test_args("situations-runs", "--fixture")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
