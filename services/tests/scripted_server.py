#!/usr/bin/env python3
"""A scripted stand-in for the engine's HTTP API on a Unix socket or TCP, optionally
over TLS 1.3 with a required client certificate. Every request takes the next answer
of the script (a JSON list) and is logged as one JSON line.

An answer: {"status": 200, "reason": "OK", "content_type": "application/json" (null
leaves it out), "headers": [[name, value], ...], "body": text where {rid} becomes the
request's X-Request-ID, "pad_to": N (spaces appended up to N bytes),
"close": true (close without answering), "close_mid_body": true (send the head and
half the body, then close), "delay_ms": N (wait before answering)}. Each logged request
carries "conn", the serial number of its connection.
"""
import argparse
import base64
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

lock = threading.Lock()
state = {"next": 0}


def next_answer(script):
    with lock:
        i = state["next"]
        state["next"] += 1
    if i < len(script):
        return script[i]
    return {"status": 500, "content_type": "text/plain", "body": "script exhausted"}


def read_request(f):
    line = f.readline()
    if not line:
        return None
    method, target, _ = line.decode("latin-1").split(" ", 2)
    headers = []
    while True:
        h = f.readline()
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers.append([name.strip(), value.strip()])
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    body = f.read(length) if length else b""
    return {"method": method, "target": target, "headers": headers,
            "body_b64": base64.b64encode(body).decode()}


def header(req, name):
    for n, v in req["headers"]:
        if n.lower() == name.lower():
            return v
    return ""


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        conn = self.request
        if self.server.tls is not None:
            try:
                conn = self.server.tls.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.server.log({"handshake_error": str(e)})
                return
        with lock:
            state["conns"] = state.get("conns", 0) + 1
            conn_id = state["conns"]
        f = conn.makefile("rb")
        while True:
            try:
                req = read_request(f)
            except (OSError, ValueError):
                return
            if req is None:
                return
            req["conn"] = conn_id
            self.server.log(req)
            answer = next_answer(self.server.script)
            if answer.get("delay_ms"):
                time.sleep(answer["delay_ms"] / 1000.0)
            if answer.get("close"):
                conn.close()
                return
            body = answer.get("body", "").replace("{rid}", header(req, "X-Request-ID")).encode()
            pad = answer.get("pad_to")
            if pad:
                body += b" " * (pad - len(body))
            status = answer.get("status", 200)
            head = "HTTP/1.1 %d %s\r\n" % (status, answer.get("reason", "Status"))
            ctype = answer.get("content_type", "application/json")
            if ctype is not None:
                head += "Content-Type: %s\r\n" % ctype
            extra = answer.get("headers", [])
            for name, value in extra.items() if isinstance(extra, dict) else extra:
                head += "%s: %s\r\n" % (name, value)
            head += "Content-Length: %d\r\n\r\n" % len(body)
            if answer.get("close_mid_body"):
                conn.sendall(head.encode() + body[: len(body) // 2])
                conn.close()
                return
            conn.sendall(head.encode() + body)


class Common:
    daemon_threads = True
    allow_reuse_address = True

    def setup(self, args):
        self.script = json.load(open(args.script))
        self.log_path = args.log
        self.drop_uid = args.drop_uid
        self.tls = None
        if args.tls_cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            if args.tls_max == "1.2":
                ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            else:
                ctx.minimum_version = ssl.TLSVersion.TLSv1_3
            ctx.load_cert_chain(args.tls_cert, args.tls_key)
            ctx.load_verify_locations(args.tls_client_ca)
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.set_alpn_protocols(["http/1.1"])
            self.tls = ctx

    def log(self, entry):
        with lock:
            with open(self.log_path, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def server_activate(self):
        # The kernel records a listening socket's credentials at listen(), so dropping
        # the user first makes the peer another user than the one that bound it.
        if self.drop_uid is not None:
            os.setgid(self.drop_uid)
            os.setuid(self.drop_uid)
        super().server_activate()


class UnixServer(Common, socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    pass


class TCPServer(Common, socketserver.ThreadingMixIn, socketserver.TCPServer):
    pass


class TCP6Server(TCPServer):
    address_family = socket.AF_INET6


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--unix")
    p.add_argument("--tcp", help="loopback address to listen on, port chosen by the kernel")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--drop-uid", type=int)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--tls-client-ca")
    p.add_argument("--tls-max")
    args = p.parse_args()

    if args.unix:
        server = UnixServer.__new__(UnixServer)
        server.setup(args)
        socketserver.UnixStreamServer.__init__(server, args.unix, Handler)
        where = args.unix
    else:
        cls = TCP6Server if ":" in args.tcp else TCPServer
        server = cls.__new__(cls)
        server.setup(args)
        socketserver.TCPServer.__init__(server, (args.tcp, args.port), Handler)
        where = str(server.server_address[1])
    print("ready " + where, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
