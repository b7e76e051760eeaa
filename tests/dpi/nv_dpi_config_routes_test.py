#!/usr/bin/env python3
"""The configuration routes of the real nv-dpi over its local socket with curl: read, save with
live apply, a refused change of a locked key, rollback, and a restart that ends the process with
status 75 right after its 202 answer.

    nv_dpi_config_routes_test.py --dpi BIN --source ROOT --build DIR
"""
import json
import os
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, need, strict_json, api_test_args  # noqa: E402

ARGS = None


class ConfigRoutes(unittest.TestCase):
    def setUp(self):
        need(self, subprocess.run(["which", "curl"], capture_output=True).returncode == 0, "curl")
        self.dpi = Dpi()
        self.proc = None
        for sub in ("api", "config-history"):
            os.mkdir(self.dpi.path(sub), 0o700)
            self.dpi.own(self.dpi.path(sub))
        self.socket = self.dpi.path("api/api.sock")
        owner = self.dpi.user.pw_uid if self.dpi.user is not None else os.geteuid()
        self.api = {"enabled": True, "local": {"socket_path": self.socket, "owner": owner}}

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dpi.cleanup()

    def call(self, method, path, body=None, if_match=None):
        args = ["curl", "-s", "-S", "--unix-socket", self.socket, "-X", method, "-D", self.dpi.path("head"),
                "-w", "\n%{http_code}"]
        if if_match is not None:
            args += ["-H", f'If-Match: "{if_match}"']
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary", body]
        out = subprocess.run(args + ["http://localhost" + path], capture_output=True, text=True, timeout=60)
        text, _, code = out.stdout.rpartition("\n")
        with open(self.dpi.path("head")) as f:
            etag = [line.split(": ", 1)[1].strip() for line in f if line.lower().startswith("etag:")]
        return int(code or 0), strict_json(text) if text else None, etag[0] if etag else None

    def version(self):
        return subprocess.run(["sha256sum", self.dpi.config], capture_output=True, text=True,
                              check=True).stdout.split()[0]

    def text_of(self, **sections):
        return json.dumps(self.dpi.document(api=self.api, **sections), indent=1)

    def test_read_save_refuse_rollback_and_restart(self):
        self.dpi.write_config(self.text_of())
        env = None if self.dpi.user is not None else {"NV_ALLOW_ROOT": "1"}
        self.proc = self.dpi.start(["-c", self.dpi.config, "-r", Dpi.sample, "-L", "-D", "1"], extra_env=env)
        self.dpi.wait_log("INFO api: HTTP API start: generation 1 active")
        first = self.version()
        with open(self.dpi.config) as f:
            base = f.read()

        code, answer, etag = self.call("GET", "/v1/config")
        self.assertEqual(code, 200, answer)
        self.assertEqual((answer["data"]["version"], etag), (first, f'"{first}"'))
        self.assertEqual(answer["data"]["running_version"], first)
        self.assertEqual(answer["data"]["text"], base)
        self.assertIn("crash_reporting.handler_path", answer["data"]["locked"])

        changed = self.text_of(direction={"local_subnets": ["10.0.0.0/8"]})
        code, answer, etag = self.call("PUT", "/v1/config", json.dumps({"text": changed}), first)
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["data"]["version"], self.version())
        self.assertEqual(etag, f'"{self.version()}"')
        self.assertEqual(answer["data"]["live_apply"], {"ok": True, "message": None}, self.dpi.log_text()[-2000:])
        self.assertEqual((answer["data"]["applied_live"], answer["data"]["restart_required"]),
                         (["direction.local_subnets"], []))
        code, answer, _ = self.call("GET", "/v1/config")
        self.assertEqual(answer["data"]["running_version"], self.version())
        self.assertIn("INFO engine: Config API reload complete", self.dpi.log_text())
        names = os.listdir(self.dpi.path("config-history"))
        self.assertEqual(sorted(n.split("-")[1] for n in names), ["api", "startup"])
        for n in names:
            self.assertEqual(stat.S_IMODE(os.lstat(self.dpi.path("config-history/" + n)).st_mode), 0o600)

        evil = self.text_of(crash_reporting={"enabled": True, "handler_path": self.dpi.path("evil")})
        code, answer, _ = self.call("PUT", "/v1/config", json.dumps({"text": evil}), self.version())
        self.assertEqual((code, answer["error"]["code"]), (422, "locked_key_changed"))
        self.assertEqual(answer["error"]["details"], {"keys": ["crash_reporting.handler_path"]})

        code, answer, _ = self.call("POST", "/v1/config/rollback", json.dumps({"version": first}), self.version())
        self.assertEqual(code, 200, answer)
        self.assertEqual(self.version(), first)

        started = time.monotonic()
        code, answer, _ = self.call("POST", "/v1/engine/restart", "{}")
        self.assertEqual((code, answer["data"]), (202, {"restarting": True}))
        self.assertEqual(self.proc.wait(timeout=60), 75, self.dpi.log_text()[-3000:])
        print(f"restart request to exit: {(time.monotonic() - started) * 1000:.0f} ms", file=sys.stderr)
        self.assertIn("NOTICE api: engine restart requested through the API; exiting with status 75",
                      self.dpi.log_text())


if __name__ == "__main__":
    ARGS, rest = api_test_args("config-routes-runs")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
