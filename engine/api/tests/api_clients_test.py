#!/usr/bin/env python3
"""Real clients against the test server: curl over the Unix socket, python's http.client
with keep-alive, a hostile raw-socket client, and peers of other users."""
import argparse
import http.client
import json
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

ARGS = None


def strict_json(text):
    def pairs(items):
        names = [k for k, _ in items]
        assert len(names) == len(set(names)), "duplicate member"
        return dict(items)

    def refuse(name):
        raise ValueError("constant " + name)

    return json.loads(text, object_pairs_hook=pairs, parse_constant=refuse)


def private_dir(mode=0o700):
    path = tempfile.mkdtemp(prefix="clients-", dir=ARGS.dir)
    os.chmod(path, mode)
    return path


class Server:
    def __init__(self, sock_dir, *extra, as_user=None):
        self.path = os.path.join(sock_dir, "api.sock")
        cmd = [ARGS.server, "--socket", self.path, *map(str, extra)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            self.proc.wait(5)
            raise RuntimeError("server did not start: " + self.proc.stderr.read())

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


class UnixHTTPConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=10)
        self.unix_path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.unix_path)
        self.sock.settimeout(10)


def raw(path, timeout=10):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)  # blocking, so that a full backlog waits instead of failing
    s.settimeout(timeout)
    return s


def read_all(s, limit=10.0):
    """Reads until the server closes; returns (bytes, seconds until close or None)."""
    start = time.monotonic()
    data = b""
    s.settimeout(limit)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data, time.monotonic() - start
            data += chunk
    except (socket.timeout, TimeoutError):
        return data, None
    except ConnectionResetError:
        return data, time.monotonic() - start


def status_of(data):
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else 0


def body_of(data):
    return strict_json(data.split(b"\r\n\r\n", 1)[1].decode())


GET = b"GET /v1/config HTTP/1.1\r\nHost: localhost\r\n\r\n"


class ClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = private_dir()
        cls.server = Server(cls.dir, "--header-ms", 500, "--stall-ms", 500)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def curl(self, *args):
        out = subprocess.run(["curl", "-s", "-S", "-i", "--unix-socket", self.server.path, *args],
                             capture_output=True, text=True, timeout=20)
        head, _, body = out.stdout.partition("\n\n")  # text mode turns CRLF into LF
        return head, body

    def test_curl(self):
        head, body = self.curl("-I", "http://localhost/v1/config")
        self.assertIn("HTTP/1.1 405", head)
        self.assertIn("Allow: GET, PUT", head)
        self.assertEqual(body, "")
        head, body = self.curl("--http1.0", "http://localhost/v1/config")
        self.assertEqual(strict_json(body)["error"]["message"], "only HTTP/1.1 is supported")
        payload = json.dumps({"settings": {"a": [1, 2, 3]}, "text": "é" * 100})
        head, body = self.curl("-X", "PUT", "-H", "Content-Type: application/json", "--data-binary", payload,
                               "http://localhost/v1/config")
        self.assertIn("HTTP/1.1 200", head)
        self.assertEqual(strict_json(body)["data"]["received"], str(len(payload.encode())))
        head, body = self.curl("--path-as-is", "http://localhost/v1/../v1/config")
        self.assertEqual(strict_json(body)["error"]["message"],
                         "dot segments are not allowed in the request path")
        head, body = self.curl("-H", "X-Request-ID: curl-1", "http://localhost/v1/catalogue?limit=5&cursor=a%20b")
        doc = strict_json(body)
        self.assertEqual(doc["request_id"], "curl-1")
        self.assertEqual(doc["data"], {"limit": "5", "cursor": "a b"})

    def test_http_client_keep_alive_and_envelopes(self):
        conn = UnixHTTPConnection(self.server.path)
        instances = set()
        for i in range(5):
            conn.request("GET", "/v1/config", headers={"X-Request-ID": "py-%d" % i})
            resp = conn.getresponse()
            doc = strict_json(resp.read())
            self.assertEqual(resp.status, 200)
            self.assertEqual(doc["request_id"], "py-%d" % i)
            self.assertEqual(resp.getheader("X-Request-ID"), "py-%d" % i)
            self.assertEqual(resp.getheader("Cache-Control"), "no-store")
            self.assertEqual(list(doc), ["request_id", "engine_instance", "data"])
            instances.add(doc["engine_instance"])
        self.assertEqual(len(instances), 1)
        conn.request("DELETE", "/v1/config")
        resp = conn.getresponse()
        doc = strict_json(resp.read())
        self.assertEqual(resp.status, 405)
        self.assertEqual(resp.getheader("Allow"), "GET, PUT")
        self.assertEqual(list(doc["error"]), ["code", "message", "retryable", "details"])
        self.assertFalse(doc["error"]["retryable"])
        for body in (b'{"a":01}', b'{"a":1e400}', b'{"a":"\\udc00"}', b'{"a":"\\u0000"}', b'[' * 17 + b']' * 17,
                     b'{"a":1,"\\u0061":2}', b'"' + b'x' * 262145 + b'"'):
            c = UnixHTTPConnection(self.server.path)
            c.request("PUT", "/v1/config", body=body, headers={"Content-Type": "application/json"})
            r = c.getresponse()
            doc = strict_json(r.read())
            self.assertIn(r.status, (400, 413), body[:20])
            # python's json agrees that these are not plain JSON documents, or the limit is ours
            try:
                strict_json(body.decode())
                ours = True
            except (ValueError, AssertionError, RecursionError):
                ours = False
            if not ours:
                continue
            self.assertIn(doc["error"]["message"], ("JSON is not valid UTF-8", "JSON contains a NUL character",
                                                    "JSON nesting exceeds 16 levels", "duplicate JSON member name",
                                                    "JSON number is invalid or not finite",
                                                    "JSON string exceeds 8192 bytes"))

    def test_busy_is_retryable_with_retry_after(self):
        held = [raw(self.server.path) for _ in range(2)]
        for s in held:
            s.sendall(b"GET /v1/test/call?ms=1500 HTTP/1.1\r\nHost: localhost\r\n\r\n")
        time.sleep(0.2)
        conn = UnixHTTPConnection(self.server.path)
        conn.request("GET", "/v1/test/call")
        resp = conn.getresponse()
        doc = strict_json(resp.read())
        self.assertEqual(resp.status, 429)
        self.assertEqual(resp.getheader("Retry-After"), "1")
        self.assertTrue(doc["error"]["retryable"])
        self.assertEqual(doc["error"]["code"], "busy")
        for s in held:
            self.assertEqual(status_of(read_all(s, 5)[0]), 200)

    def test_slowloris_and_timeouts(self):
        s = raw(self.server.path)
        data, closed = read_all(s, 5)
        self.assertEqual(data, b"")
        self.assertTrue(closed is not None and 0.4 < closed < 1.5, closed)

        s = raw(self.server.path)
        s.sendall(GET)
        first = s.recv(65536)
        self.assertEqual(status_of(first), 200)
        start = time.monotonic()
        for b in b"GET /v1/conf":
            try:
                s.send(bytes([b]))
            except OSError:
                break
            time.sleep(0.1)
        data, _ = read_all(s, 3)
        self.assertEqual(data, b"")
        self.assertLess(time.monotonic() - start, 1.6)

    def test_hostile_heads(self):
        cases = [
            (b"GET /v1/config HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"b" * 9000 + b"\r\n\r\n", 413),
            (b"GET /v1/config HTTP/1.1\r\nHost: localhost\r\n" +
             b"".join(b"X-F%d: v\r\n" % i for i in range(64)) + b"\r\n", 400),
            (b"\x00\x01garbage\r\n\r\n", 400),
            (b"GET /v1/config HTTP/1.1\r\nHost: localhost\r\nContent-Length: 12345678901234567890\r\n\r\n", 400),
            (GET + GET, 400),
        ]
        for request, expected in cases:
            s = raw(self.server.path)
            s.sendall(request)
            data, closed = read_all(s, 5)
            self.assertEqual(status_of(data), expected, request[:40])
            self.assertIn(b"Connection: close", data)
            self.assertIsNotNone(closed)
        s = raw(self.server.path)
        s.sendall(GET + GET)
        self.assertIn(b"pipelined requests are not supported", read_all(s, 5)[0])

    def test_bytes_during_work_or_stream_close(self):
        s = raw(self.server.path)
        s.sendall(b"GET /v1/test/long?ms=800 HTTP/1.1\r\nHost: localhost\r\n\r\n")
        time.sleep(0.1)
        s.sendall(b"x")
        data, closed = read_all(s, 5)
        self.assertEqual(data, b"")
        self.assertIsNotNone(closed)

        s = raw(self.server.path)
        s.sendall(b"GET /v1/test/stream?chunks=100&every=20 HTTP/1.1\r\nHost: localhost\r\n\r\n")
        head = s.recv(4096)
        self.assertIn(b"Transfer-Encoding: chunked", head)
        s.sendall(b"x")
        data, closed = read_all(s, 5)
        self.assertIsNotNone(closed)
        self.assertNotIn(b"\r\n0\r\n\r\n", head + data)

    def test_route_timeout_answers_deadline_exceeded(self):
        conn = UnixHTTPConnection(self.server.path)
        start = time.monotonic()
        conn.request("GET", "/v1/test/long?ms=3000")
        resp = conn.getresponse()
        doc = strict_json(resp.read())
        self.assertEqual(resp.status, 504)
        self.assertEqual(doc["error"]["code"], "deadline_exceeded")
        self.assertLess(time.monotonic() - start, 2.0)
        # the time-out cancelled the job, so the next control job does not wait behind it
        start = time.monotonic()
        conn = UnixHTTPConnection(self.server.path)
        conn.request("GET", "/v1/test/control")
        resp = conn.getresponse()
        resp.read()
        self.assertEqual(resp.status, 200)
        self.assertLess(time.monotonic() - start, 1.0)

    def test_stalled_reader_is_closed(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(self.server.path)
        s.sendall(b"GET /v1/test/size/1000000 HTTP/1.1\r\nHost: localhost\r\n\r\n")
        time.sleep(2.0)
        data, closed = read_all(s, 5)
        self.assertLess(len(data), 1000000)
        self.assertIsNotNone(closed)

    def test_body_not_sent_in_time(self):
        s = raw(self.server.path)
        s.sendall(b"PUT /v1/config HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                  b"Content-Length: 10\r\n\r\n{")
        data, closed = read_all(s, 8)
        self.assertEqual(data, b"")
        self.assertTrue(closed is not None and 4.5 < closed < 6.5, closed)

    def test_idle_keep_alive_closed_after_30s(self):
        s = raw(self.server.path)
        s.sendall(GET)
        self.assertEqual(status_of(s.recv(65536)), 200)
        data, closed = read_all(s, 35)
        self.assertEqual(data, b"")
        self.assertTrue(closed is not None and 29 < closed < 32, closed)


class ConnectionLimitTest(unittest.TestCase):
    def test_33rd_connection_refused_at_accept(self):
        d = private_dir()
        server = Server(d, "--header-ms", 5000)
        try:
            held = [raw(server.path) for _ in range(32)]
            time.sleep(0.3)
            extra = raw(server.path)
            data, closed = read_all(extra, 3)
            self.assertEqual(data, b"")
            self.assertIsNotNone(closed)
            held[0].sendall(GET)
            self.assertEqual(status_of(held[0].recv(65536)), 200)
        finally:
            server.stop()
            shutil.rmtree(d, ignore_errors=True)


class TcpTest(unittest.TestCase):
    def test_plain_tcp_stays_tls_pending_and_is_closed(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        d = private_dir()
        server = Server(d, "--tcp", port)
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"GET /v1/config HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
            data, closed = read_all(s, 5)
            self.assertEqual(data, b"")
            self.assertIsNotNone(closed)
            idle = socket.create_connection(("127.0.0.1", port), timeout=5)
            data, closed = read_all(idle, 5)
            self.assertTrue(closed is not None and closed < 2.5, closed)
        finally:
            server.stop()
            shutil.rmtree(d, ignore_errors=True)


class RestartAndUsersTest(unittest.TestCase):
    def instance(self, path):
        conn = UnixHTTPConnection(path)
        conn.request("GET", "/v1/config")
        return strict_json(conn.getresponse().read())["engine_instance"]

    def test_killed_server_socket_is_cleared_and_instance_changes(self):
        d = private_dir()
        try:
            first = Server(d)
            a = self.instance(first.path)
            with self.assertRaises(RuntimeError):
                Server(d)  # a live socket is never taken over
            first.stop(signal.SIGKILL)
            self.assertTrue(stat.S_ISSOCK(os.lstat(first.path).st_mode))
            second = Server(d)
            b = self.instance(second.path)
            self.assertNotEqual(a, b)
            second.stop()
            self.assertFalse(os.path.exists(second.path))
            with open(second.path, "w") as f:
                f.write("keep")
            with self.assertRaises(RuntimeError):
                Server(d)
            with open(second.path) as f:
                self.assertEqual(f.read(), "keep")
        finally:
            shutil.rmtree(d, ignore_errors=True)

    @unittest.skipUnless(os.geteuid() == 0, "serving another user's socket needs root")
    def test_root_engine_for_another_owner(self):
        for user in ("nv-test", "nv-test2"):
            subprocess.run("id -u %s >/dev/null 2>&1 || useradd --system --no-create-home "
                           "--shell /usr/sbin/nologin %s" % (user, user), shell=True, check=True)
        owner = pwd.getpwnam("nv-test").pw_uid
        d = private_dir(0o711)
        server = Server(d, "--owner", owner)
        try:
            st = os.lstat(server.path)
            self.assertEqual(st.st_uid, owner)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)

            def as_user(user):
                return subprocess.run(["setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                                       "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--unix-socket",
                                       server.path, "http://localhost/v1/config"],
                                      capture_output=True, text=True, timeout=20).stdout

            self.assertEqual(as_user("nv-test"), "200")
            self.assertEqual(as_user("root"), "200")
            os.chmod(server.path, 0o666)
            self.assertEqual(as_user("nv-test2"), "000")
        finally:
            server.stop()
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--dir", required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("curl", "setpriv"):
        if shutil.which(tool) is None:
            sys.exit("missing tool: " + tool)
    # the hostile cases leave sockets to the garbage collector on purpose
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
