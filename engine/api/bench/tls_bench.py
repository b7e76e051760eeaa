#!/usr/bin/env python3
"""Pinned-mTLS cost of the API's HTTPS listener against openssl s_server with the same
credentials, printed as ratios (ours / s_server; above 1 means slower):

- handshakes: connect, TLS 1.3 handshake with a client certificate, close;
- requests: request/answer round trips on one open connection (GET /v1/ping answered by the
  router on our side, one reversed line by s_server -rev on theirs).

    tls_bench.py --server build/engine/api/nv-api-service-test-server [--seconds 3]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import test_pki  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def client_context(pki):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(pki.path("ca.crt"))
    ctx.load_cert_chain(pki.path("client1.crt"), pki.path("client1.key"))
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    return ctx


def connect(ctx, port):
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    return ctx.wrap_socket(raw, server_hostname="127.0.0.1")


def wait_port(port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("server did not listen")


def rate(seconds, step):
    """Operations per second of step() over about the given time (after a short warm-up)."""
    for _ in range(20):
        step()
    count, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        step()
        count += 1
    return count / (time.perf_counter() - start)


def handshake(ctx, port, after=None):
    def step():
        s = connect(ctx, port)
        if after:
            after(s)
        s.close()
    return step


def http_round_trip(sock, port):
    request = f"GET /v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()

    def step():
        sock.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            data += sock.recv(65536)
        head, _, body = data.partition(b"\r\n\r\n")
        length = int([ln.split(b":")[1] for ln in head.split(b"\r\n") if ln.lower().startswith(b"content-length")][0])
        while len(body) < length:
            body += sock.recv(65536)
    return step


def line_round_trip(sock):
    def step():
        sock.sendall(b"norvane\n")
        data = b""
        while not data.endswith(b"\n"):
            data += sock.recv(4096)
    return step


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    base = tempfile.mkdtemp(prefix="tls-bench-", dir=os.path.dirname(os.path.abspath(args.server)))
    os.chmod(base, 0o700)
    procs = []
    try:
        pki = test_pki.make_all(os.path.join(base, "pki"))
        ctx = client_context(pki)
        os.mkdir(os.path.join(base, "api"), 0o700)
        ours_port, theirs_port = free_port(), free_port()
        config = os.path.join(base, "config.jsonc")
        with open(config, "w") as f:
            json.dump({"api": {"enabled": True,
                               "local": {"socket_path": os.path.join(base, "api/api.sock"), "owner": os.geteuid()},
                               "https": {"enabled": True, "listen_address": "127.0.0.1", "port": ours_port,
                                         "certificate_file": pki.path("engine-chain.pem"),
                                         "private_key_file": pki.path("engine.key"),
                                         "auth": {"mode": "mtls", "trusted_client_certificate_files":
                                                  [pki.path("client1.crt")]}}}}, f)
        procs.append(subprocess.Popen([args.server, config], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
        procs[-1].stdout.readline()
        common = ["openssl", "s_server", "-accept", f"127.0.0.1:{theirs_port}", "-cert",
                  pki.path("engine.crt"), "-key", pki.path("engine.key"), "-cert_chain", pki.path("ca.crt"),
                  "-CAfile", pki.path("client1.crt"), "-Verify", "1", "-partial_chain", "-tls1_3", "-num_tickets", "0", "-no_cache"]
        procs.append(subprocess.Popen(common + ["-rev"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      stdin=subprocess.PIPE))
        wait_port(theirs_port)

        hs_ours = rate(args.seconds, handshake(ctx, ours_port))
        hs_theirs = rate(args.seconds, handshake(ctx, theirs_port))
        ours = connect(ctx, ours_port)
        theirs = connect(ctx, theirs_port)
        rq_ours = rate(args.seconds, http_round_trip(ours, ours_port))
        rq_theirs = rate(args.seconds, line_round_trip(theirs))
        ours.close()
        theirs.close()
        print(f"handshakes/s  ours {hs_ours:9.1f}  s_server {hs_theirs:9.1f}  time ratio {hs_theirs / hs_ours:5.2f}")
        print(f"requests/s    ours {rq_ours:9.1f}  s_server {rq_theirs:9.1f}  time ratio {rq_theirs / rq_ours:5.2f}")
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
            p.wait(30)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
