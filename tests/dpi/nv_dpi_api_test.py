#!/usr/bin/env python3
"""The real nv-dpi serving its HTTP API from start to stop: the local socket through curl, HTTPS
with pinned client certificates made by the openssl command line, reloads by SIGHUP and by
POST /v1/api/reload, and the API's end at shutdown.

    nv_dpi_api_test.py --dpi BIN --source ROOT --build DIR
"""
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, strict_json, api_test_args  # noqa: E402

ARGS = None
test_pki = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ApiTest(unittest.TestCase):
    def setUp(self):
        self.dpi = Dpi()
        self.proc = None
        self.pki = test_pki.make_all(self.dpi.path("pki"))
        os.chmod(self.pki.dir, 0o700)
        for name in os.listdir(self.pki.dir):
            self.dpi.own(self.pki.path(name))
        self.dpi.own(self.pki.dir)
        os.mkdir(self.dpi.path("api"), 0o700)
        self.dpi.own(self.dpi.path("api"))
        self.socket = self.dpi.path("api/api.sock")
        self.port = free_port()
        self.owner = self.dpi.user.pw_uid if self.dpi.user is not None else os.geteuid()

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dpi.cleanup()

    def api(self, enabled=True, cert="engine-chain.pem", key="engine.key", trusted=("client1",)):
        return {"enabled": enabled, "local": {"socket_path": self.socket, "owner": self.owner},
                "https": {"enabled": True, "listen_address": "127.0.0.1", "port": self.port,
                          "certificate_file": self.pki.path(cert), "private_key_file": self.pki.path(key),
                          "auth": {"mode": "mtls",
                                   "trusted_client_certificate_files": [self.pki.path(t + ".crt") for t in trusted]}}}

    def start(self, **api):
        self.dpi.write_config(api=self.api(**api))
        env = None if self.dpi.user is not None else {"NV_ALLOW_ROOT": "1"}
        self.proc = self.dpi.start(["-c", self.dpi.config, "-r", Dpi.sample, "-L", "-D", "1"], extra_env=env)

    def local(self, body="{}"):
        out = subprocess.run(["curl", "-s", "-S", "--unix-socket", self.socket, "-H", "Content-Type: application/json",
                              "--data-binary", body, "-w", "\n%{http_code}", "http://localhost/v1/api/reload"],
                             capture_output=True, text=True, timeout=60)
        text, _, code = out.stdout.rpartition("\n")
        return int(code or 0), strict_json(text) if text else None

    def https(self, client):
        out = subprocess.run(["curl", "-s", "-S", "--cacert", self.pki.path("ca.crt"),
                              "--cert", self.pki.path(client + ".crt"), "--key", self.pki.path(client + ".key"),
                              "-H", "Content-Type: application/json", "--data-binary", "{}", "-w", "\n%{http_code}",
                              f"https://127.0.0.1:{self.port}/v1/api/reload"], capture_output=True, text=True, timeout=60)
        text, _, code = out.stdout.rpartition("\n")
        return int(code or 0), strict_json(text) if text else None

    def get(self, path, client=None, body=None, text_answer=False):
        """GET (POST with a body) over the local socket, or over pinned HTTPS as client."""
        send = [] if body is None else ["-H", "Content-Type: application/json", "--data-binary", body]
        if client is None:
            target = ["--unix-socket", self.socket, "http://localhost" + path]
        else:
            target = ["--cacert", self.pki.path("ca.crt"), "--cert", self.pki.path(client + ".crt"),
                      "--key", self.pki.path(client + ".key"), f"https://127.0.0.1:{self.port}" + path]
        out = subprocess.run(["curl", "-s", "-S", "-w", "\n%{http_code}"] + send + target,
                             capture_output=True, text=True, timeout=60)
        text, _, code = out.stdout.rpartition("\n")
        if text_answer:
            return int(code or 0), text
        return int(code or 0), strict_json(text) if text else None

    def alive(self):
        self.assertIsNone(self.proc.poll(), self.dpi.log_text()[-2000:])

    def test_serves_local_and_pinned_https_from_start_to_stop(self):
        self.start()
        self.dpi.wait_log("INFO api: HTTP API start: generation 1 active, local running, https running")
        code, answer = self.local()
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["data"]["active_generation"], "2")
        code, answer = self.https("client1")
        self.assertEqual((code, answer["data"]["active_generation"]), (200, "3"))
        self.assertEqual(self.https("stranger")[0], 0)

        self.proc.send_signal(signal.SIGHUP)
        self.dpi.wait_log("INFO api: HTTP API reload: generation 4 active, local running, https running")
        self.dpi.write_config(api=self.api(cert="engine-expired.crt", key="engine-expired.key"))
        code, answer = self.local()
        self.assertEqual(code, 503)
        self.assertEqual(answer["error"]["message"], "reload rejected: https listener credentials: Invalid argument")
        self.assertEqual(answer["error"]["details"]["active_generation"], "4")
        self.assertEqual(self.https("client1")[0], 503, "the old context still serves")
        self.alive()

        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.dpi.log_text()[-3000:])
        log = self.dpi.log_text()
        self.assertIn("INFO api: HTTP API stopped", log)
        self.assertLess(log.index("INFO api: HTTP API stopped"), log.index("PCAP processing complete")
                        if "PCAP processing complete" in log else len(log))
        self.assertFalse(os.path.exists(self.socket), "the socket file goes with the API")

    def test_reads_capabilities_and_history_over_both_listeners(self):
        self.start()
        self.dpi.wait_log("INFO api: HTTP API start: generation 1 active, local running, https running")
        for client in (None, "client1"):
            code, answer = self.get("/v1/capabilities", client)
            self.assertEqual(code, 200, answer)
            names = [op["name"] for op in answer["data"]["operations"]]
            self.assertEqual(names, sorted(names))
            self.assertIn("show version", names)
            code, answer = self.get("/v1/history/status", client)
            self.assertEqual(code, 200, answer)
            self.assertIn("writer", answer["data"])
        now_ms = int(time.time() * 1000)
        code, answer = self.get(f"/v1/history/top?start={now_ms - 86400000}&end={now_ms}&group_by=app")
        self.assertEqual(code, 200, answer)
        code, answer = self.get(f"/v1/history/top?start={now_ms - 86400000}&end={now_ms}&group_by=type")
        self.assertEqual(code, 400, answer)
        self.assertEqual(self.get("/v1/capabilities", "stranger")[0], 0)
        code, page = self.get("/v1/metrics", "client1", text_answer=True)
        self.assertEqual(code, 200, page[-500:])
        families = {f.name for f in text_string_to_metric_families(page)}
        self.assertIn("nvengine_rx_packets", families)
        code, answer = self.get("/v1/operations", None, body='{"cmd": "show version"}')
        self.assertEqual(code, 200, answer)
        code, answer = self.get("/v1/operations", "client1", body='{"cmd": "show nothing-such"}')
        self.assertEqual((code, answer["error"]["code"]), (400, "unknown_operation"), answer)
        self.alive()

    def test_disabled_api_and_start_up_with_bad_credentials(self):
        self.start(enabled=False)
        self.dpi.wait_log("INFO api: HTTP API start: generation 1 active, API disabled by configuration")
        self.assertFalse(os.path.exists(self.socket))
        self.dpi.write_config(api=self.api(cert="engine-expired.crt", key="engine-expired.key"))
        self.proc.send_signal(signal.SIGHUP)
        self.dpi.wait_log("WARNING api: HTTP API reload rejected: reload rejected: https listener credentials: "
                          "Invalid argument (active generation 1, local disabled, https disabled)")
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0)

        self.proc = None
        self.dpi.log_file.close()
        self.dpi.out_file.close()
        self.start(cert="engine-expired.crt", key="engine-expired.key")
        self.dpi.wait_log("WARNING api: HTTP API start: generation 1 active, local running, https failed: "
                          "startup: https listener credentials: Invalid argument")
        code, answer = self.local()
        self.assertEqual(code, 503)
        self.assertEqual(answer["error"]["details"]["listeners"]["local"], {"state": "running"})
        self.alive()


if __name__ == "__main__":
    ARGS, rest = api_test_args("api-runs", tools=("curl", "openssl", "setpriv"))
    sys.path.insert(0, os.path.join(ARGS.source, "engine/api/tests"))
    import test_pki  # noqa: E402,F811
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
