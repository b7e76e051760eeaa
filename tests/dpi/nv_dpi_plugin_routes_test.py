#!/usr/bin/env python3
"""The catalogue, map upload and policy routes of the real nv-dpi, served by the API test
plug-in installed in the engine's plug-in root with scripted answers, driven with curl over the
local socket.

    nv_dpi_plugin_routes_test.py --dpi BIN --fixture PLUGIN_SO --source ROOT --build DIR
"""
import hashlib
import json
import os
import shutil
import signal
import string
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dpi_harness import Dpi, need, strict_json, api_test_args  # noqa: E402

ARGS = None
BACKEND_ID = "4f1c2a9e-7b3d-4e8a-9c21-5d6e7f8a9b0c"
TX = "0123abcd-0000-4000-8000-00000000beef"
ETAG = "e" * 32


def text_field(s):
    data = s.encode()
    return struct.pack("<I", len(data)) + data


def catalogue_item(item_id, origin, estimate=400):
    body = text_field("Mail") + text_field("mail") + struct.pack("<I", 1)
    body += text_field("work") + text_field("Work") + text_field("")
    return struct.pack("<IIBBHI", 16 + len(body), item_id, origin, 0, 0, estimate) + body


def catalogue_page(items, more=False):
    records = b"".join(catalogue_item(i, o) for i, o in items)
    identity = bytes(range(8, 40))
    last_id, last_origin = items[-1] if more else (0, 0)
    head = b"NVCP" + struct.pack("<HH", 4, 1 if more else 0) + identity
    head += struct.pack("<IIIB3xII", len(items), 0, last_id, last_origin, 400 * len(items), len(records))
    head += struct.pack("<QQHBB", 4096, 8192, 2026, 12, 7) + b"builder-1".ljust(16, b"\0") + bytes(4)
    assert len(head) == 104
    return head + records


def policy_answer(kind, body=b"", message=b""):
    return b"NVPR" + struct.pack("<HBBHH4x", 1, kind, 0, len(message), len(body)) + message + body


def policy_status():
    body = bytearray(236)
    body[0], body[1], body[3] = 1, 0x01, 5
    body[8:40] = ETAG.encode()
    body[40:56] = b"1" * 16
    body[172:177] = b"ready"
    return bytes(body)


def policy_transaction(state, done, error=0):
    body = bytearray(340)
    body[0], body[1], body[2], body[3] = 1, state, 1 if done else 0, error
    body[4:8] = struct.pack("<I", 20)
    body[32:68] = TX.encode()
    body[68:132] = b"f" * 64
    if state == 3:
        body[164:196] = b"a" * 32
    return bytes(body)


class PluginRoutes(unittest.TestCase):
    def setUp(self):
        need(self, shutil.which("curl") is not None, "curl")
        need(self, shutil.which("sha256sum") is not None, "sha256sum")
        self.dpi = Dpi()
        self.proc = None
        for sub, mode in (("api", 0o700), ("script", 0o755)):
            os.mkdir(self.dpi.path(sub), mode)
            self.dpi.own(self.dpi.path(sub))
        self.socket = self.dpi.path("api/api.sock")
        self.script = self.dpi.path("script")
        self.install_plugin()
        owner = self.dpi.user.pw_uid if self.dpi.user is not None else os.geteuid()
        self.dpi.write_config(engine={"backend_id": BACKEND_ID},
                              api={"enabled": True, "local": {"socket_path": self.socket, "owner": owner}})

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.dpi.cleanup()

    def install_plugin(self):
        folder = self.dpi.path("plugins/signatures")
        os.mkdir(folder, 0o755)
        shutil.copyfile(ARGS.fixture, os.path.join(folder, "plugin.so"))
        os.chmod(os.path.join(folder, "plugin.so"), 0o755)
        with open(os.path.join(folder, "plugin.jsonc"), "w") as f:
            f.write('{"id": "signatures", "enabled": true, "config": {}}\n')
        with open(os.path.join(folder, "config.schema.json"), "w") as f:
            f.write('{"type": "object"}\n')
        with open(os.path.join(folder, "plugin.so"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(folder, ".manifest.sha256"), "w") as f:
            f.write(f"sha256:{digest}  plugin.so\n")
        for root, dirs, files in os.walk(folder):
            for name in dirs + files:
                self.dpi.own(os.path.join(root, name))
        self.dpi.own(folder)

    def start(self):
        env = {"NV_FIXTURE_DIR": self.script}
        if self.dpi.user is None:
            env["NV_ALLOW_ROOT"] = "1"
        self.proc = self.dpi.start(["-c", self.dpi.config, "-r", Dpi.sample, "-L", "-D", "1"], extra_env=env)
        try:
            self.dpi.wait_log("INFO api: HTTP API start: generation 1 active")
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.dpi.log_text()[-3000:]}") from None
        code, caps, _ = self.call("GET", "/v1/capabilities")
        self.assertEqual(code, 200, caps)
        for feature in ("catalogue", "policy_publication", "map_upload"):
            self.assertTrue(caps["data"][feature]["available"], (feature, caps["data"][feature]))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=60), 0, self.dpi.log_text()[-3000:])
        self.dpi.log_file.close()
        self.dpi.out_file.close()

    def answer(self, service, page, status=0):
        """Every later call of service answers page with the status word."""
        path = os.path.join(self.script, service)
        with open(path + ".tmp", "wb") as f:
            f.write(f"{status} 0\n".encode() + page)
        os.chmod(path + ".tmp", 0o644)
        os.replace(path + ".tmp", path)

    def calls(self, service):
        try:
            with open(os.path.join(self.script, "calls.log")) as f:
                lines = [line.split() for line in f]
        except FileNotFoundError:
            return []
        return [bytes.fromhex(fields[2]) if len(fields) > 2 else b"" for fields in lines if fields[0] == service]

    def call(self, method, path, headers=(), data=None, data_file=None):
        args = ["curl", "-s", "-S", "--unix-socket", self.socket, "-X", method, "-D", self.dpi.path("head"),
                "-w", "\n%{http_code}"]
        for header in headers:
            args += ["-H", header]
        if data is not None:
            args += ["--data-binary", data]
        if data_file is not None:
            args += ["--data-binary", "@" + data_file]
        out = subprocess.run(args + ["http://localhost" + path], capture_output=True, text=True, timeout=60)
        text, _, code = out.stdout.rpartition("\n")
        with open(self.dpi.path("head")) as f:
            head = {line.split(":", 1)[0].lower(): line.split(":", 1)[1].strip() for line in f if ":" in line}
        return int(code or 0), strict_json(text) if text else None, head

    def test_catalogue_pages_and_their_cursors(self):
        self.answer("signatures.catalogue.page", catalogue_page([(3, 0), (7, 0)], more=True))
        self.start()
        code, page, _ = self.call("GET", "/v1/catalogue?limit=2")
        self.assertEqual(code, 200, page)
        data = page["data"]
        self.assertEqual([item["id"] for item in data["items"]], ["3", "7"])
        self.assertEqual((data["backend_id"], data["bundle_version"]), (BACKEND_ID, "2026.12.7"))
        cursor = data["next_cursor"]
        self.assertEqual(len(cursor), 115)

        for limit in ("007", "501", "0"):
            code, answer, _ = self.call("GET", "/v1/catalogue?limit=" + limit)
            self.assertEqual((code, answer["error"]["code"]), (400, "invalid_request"), limit)
        # Bit 2 of a character carries data in every position, the last one included (its two
        # low bits are padding and must stay zero).
        alphabet = string.ascii_uppercase + string.ascii_lowercase + string.digits + "-_"
        for at in (0, 57, 114):
            flipped = cursor[:at] + alphabet[alphabet.index(cursor[at]) ^ 4] + cursor[at + 1:]
            code, answer, _ = self.call("GET", "/v1/catalogue?cursor=" + flipped)
            self.assertEqual((code, answer["error"]["code"]), (400, "invalid_cursor"), at)
            self.assertEqual(answer["error"]["message"], "the cursor was altered or issued by another engine instance")

        self.answer("signatures.catalogue.page", catalogue_page([(7, 1), (7, 0)]))
        code, answer, _ = self.call("GET", "/v1/catalogue?cursor=" + cursor)
        self.assertEqual((code, answer["error"]["message"]), (500, "catalogue items are out of order"))
        request = self.calls("signatures.catalogue.page")[-1]
        self.assertEqual((request[:4], request[6], struct.unpack_from("<I", request, 16)[0]), (b"NVCQ", 3, 7))
        self.assertEqual(request[32:64], bytes(range(8, 40)))
        self.answer("signatures.catalogue.page", catalogue_page([(7, 1), (9, 0)]))
        code, answer, _ = self.call("GET", "/v1/catalogue?cursor=" + cursor)
        self.assertEqual(code, 200, answer)
        self.assertIsNone(answer["data"]["next_cursor"])

        self.stop()
        self.start()
        code, answer, _ = self.call("GET", "/v1/catalogue?cursor=" + cursor)
        self.assertEqual((code, answer["error"]["code"]), (400, "invalid_cursor"), "the key went with the process")
        self.assertEqual(answer["error"]["message"], "the cursor was altered or issued by another engine instance")

    def test_map_uploads(self):
        self.start()
        octets = ["Content-Type: application/octet-stream"]
        for name, version, message in (
                ("1blocks", "absent", "the map name must be 1-31 bytes of [a-z_][a-z0-9_]*"),
                ("b" * 32, "absent", "the map name must be 1-31 bytes of [a-z_][a-z0-9_]*"),
                ("blocks", "ABSENT", "expected_version must be 64 lowercase hex digits or absent")):
            code, answer, _ = self.call("PUT", f"/v1/maps/{name}?expected_version={version}", octets, data="x")
            self.assertEqual((code, answer["error"]["message"]), (400, message), name)
        self.assertEqual(self.calls("signatures.map.put"), [])

        blocklist = self.dpi.path("blocklist.txt")
        with open(blocklist, "wb") as f:
            f.write(b"10.0.0.1\n# a comment\n192.168.7.0/24\n")
        data = ('{"name":"blocks","outcome":"activated","version":"' + "c" * 64 +
                '","previous_version":null,"status":{"entries":2}}')
        self.answer("signatures.map.put", ('{"status":"ok","data":' + data + "}").encode())
        code, answer, _ = self.call("PUT", "/v1/maps/blocks?expected_version=absent", octets, data_file=blocklist)
        self.assertEqual(code, 200, answer)
        self.assertEqual(json.dumps(answer["data"], separators=(",", ":")), data)
        page = self.calls("signatures.map.put")[-1]
        with open(blocklist, "rb") as f:
            self.assertEqual(page[80:], f.read(), "the file reaches the plug-in unchanged")
        self.assertEqual((page[:4], page[6], page[8:14]), (b"NVMQ", 1, b"blocks"))

        self.answer("signatures.map.put",
                    b'{"status":"error","error":{"code":"version_conflict","message":"","version":null}}')
        code, answer, _ = self.call("PUT", "/v1/maps/blocks?expected_version=" + "d" * 64, octets,
                                    data_file=blocklist)
        self.assertEqual((code, answer["error"]["code"], answer["error"]["message"]),
                         (409, "revision_conflict", "the map upload failed"))
        self.assertEqual(answer["error"]["details"], {"operation_code": "version_conflict", "version": None})

    def test_policy_status_publication_rollback_and_transactions(self):
        self.start()
        self.answer("signatures.policy.status", policy_answer(1, policy_status()))
        code, answer, head = self.call("GET", "/v1/policy")
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["data"]["policy_etag"], ETAG)
        self.assertEqual(head.get("etag"), f'"{ETAG}"')

        artefact = self.dpi.path("policy.nvpc")
        with open(artefact, "wb") as f:
            f.write(b"NVPC" + bytes(range(256)) * 4)
        octets = "Content-Type: application/octet-stream"
        for if_match in ('"' + "e" * 31 + '"', "e" * 32, '"' + "E" * 32 + '"'):
            code, answer, _ = self.call("PUT", f"/v1/policy/transactions/{TX}/artifact",
                                        [octets, "If-Match: " + if_match], data_file=artefact)
            self.assertEqual((code, answer["error"]["message"]),
                             (400, "If-Match must be one quoted policy_etag of 32 lowercase hex digits"), if_match)
        self.assertEqual(self.calls("signatures.policy.publish"), [])

        self.answer("signatures.policy.publish", policy_answer(2, policy_transaction(3, True)))
        code, answer, head = self.call("PUT", f"/v1/policy/transactions/{TX.upper()}/artifact",
                                       [octets, f'If-Match: "{ETAG}"'], data_file=artefact)
        self.assertEqual(code, 200, answer)
        self.assertEqual((answer["data"]["state"], answer["data"]["done"]), ("activated", True))
        self.assertEqual(head.get("etag"), '"' + "a" * 32 + '"')
        command = self.calls("signatures.policy.publish")[-1]
        with open(artefact, "rb") as f:
            self.assertEqual(command[80:], f.read())
        self.assertEqual(command[8:44], TX.encode(), "the id travels in lower case")

        code, answer, _ = self.call("POST", f"/v1/policy/transactions/{TX}/rollback",
                                    ["Content-Type: application/json", f'If-Match: "{ETAG}"'], data='{"force":true}')
        self.assertEqual((code, answer["error"]["message"]),
                         (400, "the request body must be the empty JSON object {}"))
        self.answer("signatures.policy.rollback", b"", status=11)
        code, answer, _ = self.call("POST", f"/v1/policy/transactions/{TX}/rollback",
                                    ["Content-Type: application/json", f'If-Match: "{ETAG}"'], data="{}")
        self.assertEqual(code, 500, "a status word without a page is malformed")
        self.answer("signatures.policy.rollback", policy_answer(0), status=11)
        code, answer, _ = self.call("POST", f"/v1/policy/transactions/{TX}/rollback",
                                    ["Content-Type: application/json", f'If-Match: "{ETAG}"'], data="{}")
        self.assertEqual((code, answer["error"]["code"], answer["error"]["details"]),
                         (404, "not_found", {"reason": "no_predecessor"}))

        self.answer("signatures.policy.transaction", policy_answer(2, policy_transaction(2, True)))
        code, answer, _ = self.call("GET", f"/v1/policy/transactions/{TX}")
        self.assertEqual((code, answer["error"]["message"]), (500, "the policy service answer is malformed"),
                         "published with the done flag set")
        self.answer("signatures.policy.transaction", policy_answer(2, policy_transaction(2, False)))
        code, answer, _ = self.call("GET", f"/v1/policy/transactions/{TX}")
        self.assertEqual(code, 200, answer)
        self.assertEqual((answer["data"]["state"], answer["data"]["done"]), ("published", False))


if __name__ == "__main__":
    ARGS, rest = api_test_args("plugin-routes-runs", "--fixture")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
