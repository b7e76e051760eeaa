#!/usr/bin/python3
"""A small NATS client speaking the raw text protocol, so tests read what the back end
published without a NATS client library of their own.

  nats_wire.py sub URL SUBJECT OUT      subscribe; one JSON line per message into OUT
  nats_wire.py js-create URL STREAM SUBJECT
  nats_wire.py js-dump URL STREAM       every message of a stream, one JSON line each

URL is nats://[user:pass@|token@]host:port or tls://...; with tls, NV_CA names the CA file.
A JSON line holds the subject, the headers and the payload in hex. "ready" is printed once a
subscription is in place.
"""
import base64
import json
import os
import socket
import ssl
import sys
import urllib.parse


class Conn:
    def __init__(self, url):
        u = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=30)
        self.buf = b""
        info = json.loads(self.line().split(b" ", 1)[1])
        if u.scheme == "tls" or info.get("tls_required"):
            ctx = ssl.create_default_context(cafile=os.environ.get("NV_CA"))
            self.sock = ctx.wrap_socket(self.sock, server_hostname=u.hostname)
        connect = {"verbose": False, "pedantic": False, "headers": True, "no_responders": True,
                   "protocol": 1, "lang": "python-raw", "version": "0"}
        if u.username and u.password:
            connect["user"] = urllib.parse.unquote(u.username)
            connect["pass"] = urllib.parse.unquote(u.password)
        elif u.username:
            connect["auth_token"] = urllib.parse.unquote(u.username)
        self.send(b"CONNECT " + json.dumps(connect).encode() + b"\r\n")
        self.sid = 0

    def send(self, data):
        self.sock.sendall(data)

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("server closed the connection")
        self.buf += chunk

    def line(self):
        while b"\r\n" not in self.buf:
            self.fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def exact(self, n):
        while len(self.buf) < n + 2:
            self.fill()
        data, self.buf = self.buf[:n], self.buf[n + 2:]
        return data

    def sub(self, subject):
        self.sid += 1
        self.send(b"SUB %s %d\r\n" % (subject.encode(), self.sid))
        return self.sid

    def ping(self):
        self.send(b"PING\r\n")
        while True:
            msg = self.next()
            if msg == "PONG":
                return

    def next(self):
        """The next message as a dict, or "PONG"."""
        while True:
            line = self.line()
            op = line.split(b" ", 1)[0].upper()
            if op == b"PING":
                self.send(b"PONG\r\n")
            elif op == b"PONG":
                return "PONG"
            elif op == b"-ERR":
                raise RuntimeError(line.decode())
            elif op in (b"MSG", b"HMSG"):
                parts = line.split(b" ")
                if op == b"HMSG":
                    hlen, total = int(parts[-2]), int(parts[-1])
                else:
                    hlen, total = 0, int(parts[-1])
                data = self.exact(total)
                headers = {}
                for h in data[:hlen].split(b"\r\n")[1:]:
                    if b":" in h:
                        k, v = h.split(b":", 1)
                        headers[k.decode()] = v.strip().decode()
                return {"subject": parts[1].decode(), "headers": headers, "payload": data[hlen:].hex()}

    def request(self, subject, body):
        inbox = "_INBOX.raw.%d" % (self.sid + 1)
        self.sub(inbox)
        self.send(b"PUB %s %s %d\r\n%s\r\n" % (subject.encode(), inbox.encode(), len(body), body))
        while True:
            msg = self.next()
            if msg != "PONG" and msg["subject"] == inbox:
                return json.loads(bytes.fromhex(msg["payload"]))


def main():
    mode, url = sys.argv[1], sys.argv[2]
    c = Conn(url)
    if mode == "sub":
        c.sub(sys.argv[3])
        c.ping()
        out = open(sys.argv[4], "a")
        print("ready", flush=True)
        while True:
            msg = c.next()
            if msg != "PONG":
                out.write(json.dumps(msg) + "\n")
                out.flush()
    elif mode == "js-create":
        body = json.dumps({"name": sys.argv[3], "subjects": [sys.argv[4]], "storage": "file",
                           "duplicate_window": 120000000000}).encode()
        reply = c.request("$JS.API.STREAM.CREATE." + sys.argv[3], body)
        if "error" in reply:
            raise RuntimeError(reply["error"])
        print("created")
    elif mode == "js-dump":
        stream = sys.argv[3]
        info = c.request("$JS.API.STREAM.INFO." + stream, b"")
        state = info["state"]
        for seq in range(state["first_seq"], state["last_seq"] + 1) if state["messages"] else []:
            reply = c.request("$JS.API.STREAM.MSG.GET." + stream, json.dumps({"seq": seq}).encode())
            m = reply["message"]
            headers = {}
            for h in base64.b64decode(m.get("hdrs", "")).split(b"\r\n")[1:]:
                if b":" in h:
                    k, v = h.split(b":", 1)
                    headers[k.decode()] = v.strip().decode()
            print(json.dumps({"subject": m["subject"], "headers": headers,
                              "payload": base64.b64decode(m.get("data", "")).hex()}))


if __name__ == "__main__":
    main()
