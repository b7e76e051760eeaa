#!/usr/bin/env python3
"""The configuration routes with real clients: curl over the local socket, flock holding the edit
lock, sha256sum as the version oracle, python's strict json for every envelope, and the restart
hand-over (answer 202, then exit status 75).

    config_clients_test.py --server BIN
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
WAIT_SEC = 60


def oracles_required():
    return os.environ.get("NV_REQUIRE_ORACLES") == "1" or os.environ.get("CI") == "true"


def need(test, program):
    if shutil.which(program):
        return
    if oracles_required():
        test.fail(f"oracle missing where oracles are required: {program}")
    raise unittest.SkipTest(f"oracle missing: {program} (run scripts/install-deps)")


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SEC
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def strict_json(text):
    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise ValueError(f"duplicate member in {keys}")
        return dict(pairs)

    def no_constants(name):
        raise ValueError(f"non-standard constant {name}")

    return json.loads(text, object_pairs_hook=no_duplicates, parse_constant=no_constants)


def document(root, subnet="192.168.0.0/16", stats=0, handler="/opt/norvane/libexec/crash_handler",
             api='{"enabled": false}'):
    return ("// engine configuration\n{\n"
            f' "engine": {{"stats_interval_sec": {stats}, "plugin_root": "{root}/plugins", '
            f'"plugin_override_root": "{root}/overrides", "plugin_trust": {{"mode": "permissive"}}}},\n'
            ' "flow_table": {"buffer_ring_bytes": 256},\n'
            f' "direction": {{"local_subnets": ["{subnet}"]}},\n'
            ' "flow_logger": {"update_interval_sec": 30, "backends": {"lines": {"enabled": true, '
            f'"type": "json", "path": "{root}/flows.jsonl"}}}}}},\n'
            f' "crash_reporting": {{"enabled": false, "handler_path": "{handler}"}},\n'
            f' "api": {api}\n}}\n')


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.envelope = strict_json(body)
        self.data = self.envelope.get("data")
        self.error = self.envelope.get("error")


class ConfigClients(unittest.TestCase):
    def setUp(self):
        for program in ("curl", "flock", "sha256sum"):
            need(self, program)
        self.dir = tempfile.mkdtemp(prefix="nv-config-clients-")
        os.chmod(self.dir, 0o700)
        for sub in ("plugins", "overrides", "config-history"):
            os.mkdir(os.path.join(self.dir, sub), 0o700)
        self.config = os.path.join(self.dir, "config.jsonc")
        self.history = os.path.join(self.dir, "config-history")
        self.socket = os.path.join(self.dir, "api.sock")
        self.base = document(self.dir)
        with open(self.config, "w") as f:
            f.write(self.base)
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.server = subprocess.Popen([ARGS.server, "--config", self.config, "--socket", self.socket],
                                       stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.assertEqual(self.server.stdout.readline().strip(), "ready")

    def tearDown(self):
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait(timeout=WAIT_SEC)
        self.server.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def curl_args(self, method, path, body=None, headers=()):
        args = ["curl", "-sS", "--unix-socket", self.socket, "-X", method, "-D", "-", "--max-time", "30"]
        for h in headers:
            args += ["-H", h]
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary", "@-"]
        return args + ["http://localhost" + path]

    @staticmethod
    def parse(raw):
        head, _, body = raw.partition("\r\n\r\n")
        while head.startswith("HTTP/1.1 100"):
            head, _, body = body.partition("\r\n\r\n")
        lines = head.split("\r\n")
        status = int(lines[0].split()[1])
        headers = {k.lower(): v for k, v in (line.split(": ", 1) for line in lines[1:])}
        return Answer(status, headers, body)

    def call(self, method, path, body=None, headers=()):
        # Bytes, not text: text mode would turn the CRLFs of the head into LFs.
        r = subprocess.run(self.curl_args(method, path, body, headers),
                           input=body.encode() if body is not None else None, capture_output=True, timeout=WAIT_SEC)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.parse(r.stdout.decode())

    def version(self):
        return subprocess.run(["sha256sum", self.config], capture_output=True, text=True,
                              check=True).stdout.split()[0]

    def history_names(self):
        return sorted(os.listdir(self.history))

    def save(self, text, version=None):
        return self.call("PUT", "/v1/config", json.dumps({"text": text}),
                         [f'If-Match: "{version or self.version()}"'])

    def test_get_save_and_history_agree_with_sha256sum_and_keep_twenty_private_files(self):
        got = self.call("GET", "/v1/config")
        self.assertEqual(got.status, 200)
        first = self.version()
        self.assertEqual(got.headers["etag"], f'"{first}"')
        self.assertEqual(got.data["version"], first)
        self.assertEqual(list(got.data), ["path", "version", "running_version", "text", "restart_required", "locked",
                                          "max_bytes"])
        self.assertEqual(got.data["locked"][-1], "crash_reporting.handler_path")
        self.assertEqual(len(got.data["locked"]), 7)

        for i in range(22):
            saved = self.save(document(self.dir, f"10.{i}.0.0/16"))
            self.assertEqual(saved.status, 200, saved.envelope)
            self.assertEqual(saved.headers["etag"], f'"{self.version()}"')
            self.assertEqual(saved.data["version"], self.version())
            self.assertTrue(saved.data["live_apply"]["ok"])
            self.assertEqual(saved.data["applied_live"], ["direction.local_subnets"])
        names = self.history_names()
        self.assertEqual(len(names), 20)
        for name in names:
            path = os.path.join(self.history, name)
            self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)
            with open(path, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), name[-70:-6])

        history = self.call("GET", "/v1/config/history")
        entries = history.data["entries"]
        self.assertEqual(len(entries), 20)
        self.assertEqual(entries[0]["version"], self.version())
        stamps = [e["saved_at_ms"] for e in entries]
        self.assertEqual(stamps, sorted(stamps, reverse=True))
        self.assertEqual(len(set(stamps)), 20)
        by_name = {int(n[:20]): n for n in names}
        for e in entries:
            self.assertIsInstance(e["saved_at_ms"], int)
            self.assertIn(e["saved_at_ms"], by_name)
            self.assertEqual(e["bytes"], os.path.getsize(os.path.join(self.history, by_name[e["saved_at_ms"]])))
        self.assertNotIn(first, [e["version"] for e in entries])

        target = entries[5]["version"]
        entry = self.call("GET", f"/v1/config/history/{target}")
        back = self.call("POST", "/v1/config/rollback", json.dumps({"version": target}), [f'If-Match: "{self.version()}"'])
        self.assertEqual(back.status, 200, back.envelope)
        self.assertEqual(self.version(), target)
        with open(self.config) as f:
            self.assertEqual(f.read(), entry.data["text"])
        gone = self.call("POST", "/v1/config/rollback", json.dumps({"version": first}), [f'If-Match: "{self.version()}"'])
        self.assertEqual((gone.status, gone.error["code"]), (404, "not_found"))

    def test_bad_input_answers_clearly_and_changes_nothing_on_disk(self):
        self.call("GET", "/v1/config")
        version = self.version()
        names = self.history_names()
        text = json.dumps({"text": document(self.dir, "10.0.0.0/8")})
        cases = [
            ("PUT", "/v1/config", text, [], 428, "precondition_required"),
            ("PUT", "/v1/config", text, [f"If-Match: {version}"], 400, "invalid_request"),
            ("PUT", "/v1/config", text, ['If-Match: "' + "0" * 64 + '"'], 409, "revision_conflict"),
            ("PUT", "/v1/config", json.dumps({"text": document(self.dir, handler="/tmp/evil")}),
             [f'If-Match: "{version}"'], 422, "locked_key_changed"),
            ("PUT", "/v1/config", json.dumps({"text": document(self.dir, api='{"enabled": true}')}),
             [f'If-Match: "{version}"'], 422, "locked_key_changed"),
            ("PUT", "/v1/config", json.dumps({"text": "engine = 1"}), [f'If-Match: "{version}"'], 422, "invalid_config"),
            ("PUT", "/v1/config", json.dumps({"text": " " * 262145}), [f'If-Match: "{version}"'], 413,
             "request_too_large"),
            ("POST", "/v1/config/rollback", json.dumps({"version": "f" * 64}), [f'If-Match: "{version}"'], 404,
             "not_found"),
            ("POST", "/v1/engine/restart", '{"now":true}', [], 400, "invalid_request"),
            ("POST", "/v1/config/validate", json.dumps({"text": "[]"}), [], 422, "invalid_config"),
        ]
        for method, path, body, headers, status, code in cases:
            with self.subTest(path=path, code=code, headers=headers):
                a = self.call(method, path, body, headers)
                self.assertEqual((a.status, a.error["code"]), (status, code), a.envelope)
                self.assertEqual(self.version(), version)
                self.assertEqual(self.history_names(), names)
                if code == "revision_conflict":
                    self.assertEqual(a.error["details"], {"version": version})
                if code == "invalid_config":
                    self.assertGreaterEqual(len(a.error["details"]["errors"]), 1)
        handler = self.call("PUT", "/v1/config", json.dumps({"text": document(self.dir, handler="/tmp/evil")}),
                            [f'If-Match: "{version}"'])
        self.assertEqual(handler.error["details"], {"keys": ["crash_reporting.handler_path"]})
        self.assertEqual(self.server.poll(), None)

    def test_a_save_waits_while_flock_holds_the_lock(self):
        lock = self.config + ".lock"
        holder = subprocess.Popen(["flock", "-o", lock, "sh", "-c", "echo held; exec sleep 60"],
                                  stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        text = document(self.dir, "10.9.0.0/16")
        body = json.dumps({"text": text})
        client = subprocess.Popen(self.curl_args("PUT", "/v1/config", body, [f'If-Match: "{self.version()}"']),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        client.stdin.write(body.encode())
        client.stdin.close()
        try:
            with self.assertRaises(subprocess.TimeoutExpired):
                client.wait(timeout=0.3)
            with open(self.config) as f:
                self.assertEqual(f.read(), self.base)
        finally:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait()
            holder.stdout.close()
        out = client.stdout.read()
        client.wait(timeout=WAIT_SEC)
        client.stdout.close()
        self.assertEqual(self.parse(out.decode()).status, 200)
        with open(self.config) as f:
            self.assertEqual(f.read(), text)

    def test_restart_answers_202_then_the_process_exits_75(self):
        started = time.monotonic()
        a = self.call("POST", "/v1/engine/restart", "")
        self.assertEqual((a.status, a.data), (202, {"restarting": True}))
        self.assertEqual(self.server.wait(timeout=WAIT_SEC), 75)
        elapsed = time.monotonic() - started
        print(f"restart request to exit: {elapsed * 1000:.0f} ms", file=sys.stderr)
        with open(os.path.join(self.dir, "server.log")) as f:
            self.assertRegex(f.read(), re.compile(
                r"^\[[^]]+\] NOTICE api: engine restart requested through the API; exiting with status 75$", re.M))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.server = os.path.abspath(ARGS.server)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
