#!/usr/bin/env python3
"""The API service end to end: its start-up and reload transactions, the local socket, HTTPS with
pinned client certificates, and the reload route, through curl, openssl s_client and python's ssl."""
import argparse
import datetime
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_pki  # noqa: E402

PKI = None
WAIT_SEC = 20


def strict_json(text):
    def pairs(items):
        names = [k for k, _ in items]
        assert len(names) == len(set(names)), "duplicate member"
        return dict(items)

    def refuse(name):
        raise ValueError("constant " + name)

    return json.loads(text, object_pairs_hook=pairs, parse_constant=refuse)


def wait_for(condition, what, timeout=WAIT_SEC):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + (what() if callable(what) else what))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """One run of the test server in a private folder, with its configuration file."""

    def __init__(self, https=True, trusted=("client1",), cert="engine-chain.pem", key="engine.key",
                 enabled=True, port=None):
        self.sockets = []
        self.dir = tempfile.mkdtemp(prefix="service-", dir=ARGS.dir)
        os.chmod(self.dir, 0o700)
        os.mkdir(self.path("api"), 0o700)
        self.config = self.path("config.jsonc")
        self.socket = self.path("api/api.sock")
        self.port = port or free_port()
        self.write(https=https, trusted=trusted, cert=cert, key=key, enabled=enabled)
        self.log = open(self.path("log"), "w+")
        self.proc = subprocess.Popen([ARGS.server, self.config], stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("server did not start: " + self.log_text())

    def path(self, name):
        return os.path.join(self.dir, name)

    def section(self, https=True, trusted=("client1",), cert="engine-chain.pem", key="engine.key", enabled=True,
                address="127.0.0.1", owner=None):
        api = {"enabled": enabled, "local": {"socket_path": self.socket,
                                             "owner": os.geteuid() if owner is None else owner}}
        if https:
            api["https"] = {"enabled": True, "listen_address": address, "port": self.port,
                            "certificate_file": PKI.path(cert), "private_key_file": PKI.path(key),
                            "auth": {"mode": "mtls",
                                     "trusted_client_certificate_files": [PKI.path(t + ".crt") for t in trusted]}}
        return api

    def write(self, text=None, **kw):
        tmp = self.config + ".tmp"
        with open(tmp, "w") as f:
            f.write(text if text is not None else "// engine settings\n" + json.dumps({"api": self.section(**kw)}))
        os.replace(tmp, self.config)

    def log_text(self):
        self.log.flush()
        with open(self.path("log")) as f:
            return f.read()

    def wait_log(self, text, count=1):
        wait_for(lambda: self.log_text().count(text) >= count,
                 lambda: "log line " + repr(text) + " in:\n" + self.log_text())

    def stop(self):
        for sock in self.sockets:
            sock.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(WAIT_SEC)
        self.proc.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # Clients.
    def local(self, method, path, body=None, content_type="application/json"):
        args = ["curl", "-s", "-S", "--unix-socket", self.socket, "-X", method, "-o", "-", "-w", "\n%{http_code}"]
        if body is not None:
            args += ["-H", "Content-Type: " + content_type, "--data-binary", body]
        out = subprocess.run(args + ["http://localhost" + path], capture_output=True, text=True, timeout=WAIT_SEC)
        text, _, code = out.stdout.rpartition("\n")
        return int(code or 0), text

    def https(self, client, path="/v1/api/reload", body="{}"):
        args = ["curl", "-s", "-S", "--cacert", PKI.path("ca.crt"), "-X", "POST", "-o", "-", "-w", "\n%{http_code}",
                "-H", "Content-Type: application/json", "--data-binary", body]
        if client:
            args += ["--cert", PKI.path(client + ".crt"), "--key", PKI.path(client + ".key")]
        out = subprocess.run(args + [f"https://127.0.0.1:{self.port}{path}"], capture_output=True, text=True,
                             timeout=WAIT_SEC)
        text, _, code = out.stdout.rpartition("\n")
        return int(code or 0), text

    def reload(self, body="{}"):
        code, text = self.local("POST", "/v1/api/reload", body)
        return code, strict_json(text)

    def tls_keepalive(self, client):
        """A python TLS connection with a client certificate, kept open between requests."""
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.load_verify_locations(PKI.path("ca.crt"))
        ctx.load_cert_chain(PKI.path(client + ".crt"), PKI.path(client + ".key"))
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.sockets.append(ctx.wrap_socket(raw, server_hostname="127.0.0.1"))
        return self.sockets[-1]

    def local_keepalive(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.socket)
        s.settimeout(10)
        self.sockets.append(s)
        return s


def ask(sock, host):
    """One keep-alive POST /v1/api/reload on an open connection: the status, or None when the
    server closed the connection."""
    sock.sendall(f"POST /v1/api/reload HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
                 f"Content-Length: 2\r\n\r\n{{}}".encode())
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        length = int([ln.split(b":")[1] for ln in head.split(b"\r\n") if ln.lower().startswith(b"content-length")][0])
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            rest += chunk
    except (ConnectionResetError, ssl.SSLError, BrokenPipeError):
        return None
    return int(head.split(b" ")[1])


def ping(sock, host):
    """GET /v1/ping on an open connection: (status, envelope), or None once the server closed."""
    sock.sendall(f"GET /v1/ping HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = int([ln.split(b":")[1] for ln in head.split(b"\r\n") if ln.lower().startswith(b"content-length")][0])
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            body += chunk
    except (ConnectionResetError, ssl.SSLError, BrokenPipeError):
        return None
    return int(head.split(b" ")[1]), strict_json(body.decode())


def closed(sock):
    try:
        sock.settimeout(10)
        return sock.recv(1) == b""
    except (ConnectionResetError, ssl.SSLError):
        return True


class ServiceTest(unittest.TestCase):
    def start(self, **kw):
        s = Service(**kw)
        self.addCleanup(s.stop)
        return s


class Metrics(ServiceTest):
    def test_page_parses_and_the_cap_holds(self):
        from prometheus_client.parser import text_string_to_metric_families
        s = self.start(https=False)
        out = subprocess.run(["curl", "-s", "-S", "--unix-socket", s.socket, "-D", "-", "http://localhost/v1/metrics"],
                             capture_output=True, timeout=WAIT_SEC)
        head, _, text = out.stdout.decode().partition("\r\n\r\n")
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assertIn("content-type: text/plain; version=0.0.4", head.lower())
        families = {f.name: f for f in text_string_to_metric_families(text)}
        self.assertTrue(any(name.startswith("nvengine") for name in families), sorted(families))
        self.assertEqual([x.value for x in families["nvtest_padding"].samples], [0.0])
        # Past 1 MiB the page is refused whole rather than cut.
        s.proc.send_signal(signal.SIGUSR2)
        wait_for(lambda: s.local("GET", "/v1/metrics")[0] == 503, "the oversized metrics page to be refused")
        code, body = s.local("GET", "/v1/metrics")
        error = strict_json(body)["error"]
        self.assertEqual((error["code"], error["message"]),
                         ("response_too_large", "the metrics text exceeds the 1 MiB response cap"))


class StartAndReload(ServiceTest):
    def test_disabled_api_commits_generation_one_without_a_loop(self):
        s = self.start(enabled=False)
        s.wait_log("INFO api: HTTP API start: generation 1 active, API disabled by configuration")
        self.assertFalse(os.path.exists(s.socket))
        s.write(https=False)
        s.proc.send_signal(signal.SIGHUP)
        s.wait_log("INFO api: HTTP API reload: generation 2 active, local running, https disabled")
        code, answer = s.reload()
        self.assertEqual(code, 200)
        self.assertEqual(answer["data"]["active_generation"], "3")

    def test_unchanged_reload_and_body_checks(self):
        s = self.start()
        s.wait_log("INFO api: HTTP API start: generation 1 active, local running, https running")
        code, answer = s.reload()
        self.assertEqual(code, 200, answer)
        self.assertEqual(answer["data"], {"desired_generation": "2", "active_generation": "2", "error": 0,
                                          "listeners": {"local": {"state": "running"},
                                                        "https": {"state": "running"}}})
        empty = "the request body must be the empty JSON object {}"
        for body, message in (("", empty), ('{"now":true}', empty), ("[]", empty), ("{", None)):
            code, answer = s.reload(body)
            self.assertEqual(code, 400, body)
            self.assertEqual(answer["error"]["code"], "invalid_request", body)
            if message:
                self.assertEqual(answer["error"]["message"], message, body)
        code, answer = s.reload()
        self.assertEqual(answer["data"]["desired_generation"], "3", "a refused body never applies")

    def test_rejected_reloads_change_nothing(self):
        s = self.start()
        local = s.local_keepalive()
        tls = s.tls_keepalive("client1")
        self.assertEqual(ask(local, "localhost"), 200)
        self.assertEqual(ask(tls, f"127.0.0.1:{s.port}"), 200)
        active = s.reload()[1]["data"]["active_generation"]
        s.write(cert="engine-expired.crt", key="engine-expired.key")
        code, answer = s.reload()
        self.assertEqual(code, 503)
        err = answer["error"]
        self.assertEqual((err["code"], err["message"]),
                         ("reload_rejected", "reload rejected: https listener credentials: Invalid argument"))
        self.assertEqual(err["details"]["active_generation"], active)
        self.assertEqual(err["details"]["desired_generation"], str(int(active) + 1))
        self.assertEqual(err["details"]["listeners"]["https"], {"state": "running"})
        s.write(text="{ not jsonc")
        code, answer = s.reload()
        self.assertEqual(answer["error"]["message"],
                         "reload rejected: api config: engine configuration unreadable or invalid JSONC")
        s.proc.send_signal(signal.SIGHUP)
        s.wait_log("WARNING api: HTTP API reload rejected: reload rejected: api config: engine configuration "
                   f"unreadable or invalid JSONC (active generation {active}, local running, https running)")
        s.write()
        self.assertEqual(ask(local, "localhost"), 200, "clients of both sides stay connected")
        self.assertEqual(ask(tls, f"127.0.0.1:{s.port}"), 200)
        self.assertEqual(s.https("client1")[0], 200)

    def test_new_pins_drop_only_https_clients_and_identical_credentials_drop_none(self):
        s = self.start()
        local = s.local_keepalive()
        tls = s.tls_keepalive("client1")
        self.assertEqual(ask(tls, f"127.0.0.1:{s.port}"), 200)
        self.assertEqual(s.reload()[0], 200)
        self.assertEqual(ask(tls, f"127.0.0.1:{s.port}"), 200, "byte-identical credentials keep the context")
        self.assertEqual(s.https("client2")[0], 0)
        s.write(trusted=("client1", "client2"))
        self.assertEqual(ask(local, "localhost"), 200)
        self.assertTrue(closed(tls), "a new TLS context drops the HTTPS clients")
        self.assertEqual(ask(local, "localhost"), 200, "local clients stay")
        self.assertEqual(s.https("client2")[0], 200)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to hand the socket to another user")
    def test_new_owner_replaces_the_socket_in_place(self):
        s = self.start(https=False)
        local = s.local_keepalive()
        self.assertEqual(ask(local, "localhost"), 200)
        nobody = 65534
        os.chmod(s.path("api"), 0o711)  # a socket for another user sits in a traversable folder
        s.write(https=False, owner=nobody)
        s.proc.send_signal(signal.SIGHUP)
        s.wait_log("INFO api: HTTP API reload: generation 3 active, local running, https disabled")
        self.assertEqual(os.stat(s.socket).st_uid, nobody)
        self.assertEqual(sorted(os.listdir(s.path("api"))), ["api.sock"], "no replacement file is left")
        self.assertTrue(closed(local), "clients of the old socket are dropped")
        self.assertEqual(s.reload()[0], 200, "the engine's own user is still admitted")

    def test_startup_with_bad_credentials_serves_locally(self):
        s = self.start(cert="engine-expired.crt", key="engine-expired.key")
        s.wait_log("WARNING api: HTTP API start: generation 1 active, local running, https failed: "
                   "startup: https listener credentials: Invalid argument")
        code, answer = s.reload()
        self.assertEqual(code, 503)
        details = answer["error"]["details"]
        self.assertEqual(details["listeners"]["https"],
                         {"state": "failed", "stage": "credentials", "error": 22, "reason": "Invalid argument"})
        s.write()
        code, answer = s.reload()
        self.assertEqual(code, 200)
        self.assertEqual(s.https("client1")[0], 200)

    def test_nine_queued_control_jobs_make_the_tenth_busy(self):
        s = self.start(https=False)
        s.proc.send_signal(signal.SIGUSR1)  # the control loop stops stepping jobs
        args = ["curl", "-s", "--unix-socket", s.socket, "-H", "Content-Type: application/json", "-d", "{}",
                "-w", "\n%{http_code}", "http://localhost/v1/api/reload"]
        clients = [subprocess.Popen(args, stdout=subprocess.PIPE, text=True) for _ in range(12)]
        wait_for(lambda: sum(p.poll() is not None for p in clients) >= 3, "three answers while paused")
        s.proc.send_signal(signal.SIGUSR1)
        answers = []
        for p in clients:
            out, _ = p.communicate(timeout=WAIT_SEC)
            text, _, code = out.rpartition("\n")
            answers.append((int(code), strict_json(text)))
        busy = [a for code, a in answers if code == 429]
        self.assertEqual(len(busy), 3)
        for a in busy:
            self.assertEqual(a["error"]["message"], "the control executor queue is full")
            self.assertTrue(a["error"]["retryable"])
        for code, a in answers:
            if code != 429:
                self.assertIn(code, (200, 504), a)


class Https(ServiceTest):
    def test_only_pinned_clients_over_tls13(self):
        s = self.start(trusted=("client1", "client2"))
        for client in ("client1", "client2"):
            code, text = s.https(client)
            self.assertEqual(code, 200, client)
            self.assertEqual(strict_json(text)["data"]["listeners"]["https"]["state"], "running")
        for client in ("stranger", "child", "client-expired", None):
            self.assertEqual(s.https(client)[0], 0, client)
        plain = subprocess.run(["curl", "-s", "-X", "POST", f"http://127.0.0.1:{s.port}/v1/api/reload"],
                               capture_output=True, text=True, timeout=WAIT_SEC)
        self.assertNotEqual(plain.returncode, 0, "plain HTTP gets no answer")
        common = ["openssl", "s_client", "-connect", f"127.0.0.1:{s.port}", "-CAfile", PKI.path("ca.crt"),
                  "-cert", PKI.path("client1.crt"), "-key", PKI.path("client1.key")]
        old = subprocess.run(common + ["-tls1_2"], input="", capture_output=True, text=True, timeout=WAIT_SEC)
        self.assertIn("Cipher is (NONE)", old.stdout)
        self.assertNotEqual(old.returncode, 0)
        sess = s.path("session.pem")
        first = subprocess.run(common + ["-sess_out", sess], input="Q\n", capture_output=True, text=True,
                               timeout=WAIT_SEC)
        self.assertIn("TLSv1.3", first.stdout)
        self.assertNotIn("New Session Ticket", first.stdout, "no ticket is ever issued")
        if os.path.exists(sess):
            again = subprocess.run(common + ["-sess_in", sess], input="Q\n", capture_output=True, text=True,
                                   timeout=WAIT_SEC)
            self.assertNotIn("Reused,", again.stdout)
        self.assertEqual(s.https("client1")[0], 200)

    def test_authorisation_is_checked_for_each_request_and_each_second_of_a_stream(self):
        # A pinned client whose certificate runs out while its connection stays open. Certificate
        # times are whole seconds, so it ends up to a second before now + 4.
        now = datetime.datetime.now(datetime.timezone.utc)
        expiry = time.monotonic() + 3
        pki = test_pki.Pki(PKI.dir)
        pki.issue("short", "ca", test_pki.CLIENT_EXT, start=now - datetime.timedelta(hours=1),
                  end=now + datetime.timedelta(seconds=4))
        s = self.start(trusted=("client1", "short"))
        tls = s.tls_keepalive("short")
        stream = s.tls_keepalive("short")
        stream.sendall(f"GET /v1/ticks HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\n\r\n".encode())
        self.assertIn(b"200", stream.recv(65536))
        ended = []

        def reader():
            try:
                while stream.recv(65536):
                    pass
            except (ConnectionResetError, ssl.SSLError, OSError):
                pass
            ended.append(time.monotonic())
        threading.Thread(target=reader, daemon=True).start()

        def stream_ended():
            return wait_for(lambda: ended[0] if ended else None, "the stream to end")
        self.assertEqual(ask(tls, f"127.0.0.1:{s.port}"), 200)
        wait_for(lambda: datetime.datetime.now(datetime.timezone.utc) > now + datetime.timedelta(seconds=5),
                 "the certificate to expire")
        self.assertIn(ask(tls, f"127.0.0.1:{s.port}"), (401, 403, None))
        self.assertEqual(s.https("short")[0], 0, "a new handshake is refused")
        self.assertGreaterEqual(stream_ended(), expiry - 0.2, "the stream lived until the certificate ran out")
        # Still served; the reload itself is rejected now, since a pinned file has expired.
        code, text = s.https("client1")
        self.assertEqual((code, strict_json(text)["error"]["code"]), (503, "reload_rejected"))


class EngineCertificate(ServiceTest):
    def test_expiry_while_running_refuses_every_request(self):
        now = datetime.datetime.now(datetime.timezone.utc)
        pki = test_pki.Pki(PKI.dir)
        pki.issue("engine-short", "ca", test_pki.SERVER_EXT, start=now - datetime.timedelta(hours=1),
                  end=now + datetime.timedelta(seconds=4))
        s = self.start(cert="engine-short.crt", key="engine-short.key")
        tls = s.tls_keepalive("client1")
        host = f"127.0.0.1:{s.port}"
        self.assertEqual(ping(tls, host)[0], 200)
        wait_for(lambda: datetime.datetime.now(datetime.timezone.utc) > now + datetime.timedelta(seconds=5),
                 "the engine certificate to expire")
        code, answer = ping(tls, host)
        self.assertEqual((code, answer["error"]["code"]), (403, "authentication_rejected"))
        # The local socket serves on; applying the same file again is refused, as its certificate
        # has run out, and the context in force stays.
        code, answer = s.reload()
        self.assertEqual((code, answer["error"]["code"]), (503, "reload_rejected"))
        self.assertEqual(answer["error"]["details"]["listeners"]["https"], {"state": "running"})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--dir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.dir = os.path.abspath(ARGS.dir)
    for tool in ("curl", "openssl"):
        if shutil.which(tool) is None:
            sys.exit("missing tool: " + tool)
    pki_dir = tempfile.mkdtemp(prefix="service-pki-", dir=ARGS.dir)
    os.chmod(pki_dir, 0o700)
    PKI = test_pki.make_all(pki_dir)
    try:
        program = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False)
    finally:
        shutil.rmtree(pki_dir, ignore_errors=True)
    sys.exit(0 if program.result.wasSuccessful() else 1)
