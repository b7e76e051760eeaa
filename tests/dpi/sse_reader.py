"""A server-sent-events reader over the engine's local socket (http.client), with the checks
every stream of the engine must pass: the "retry: 1000" preamble first, one data line per event
holding strict JSON, heartbeat comments, and at most one "error" event, the last one."""
import http.client
import socket
import time

from dpi_harness import strict_json


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout):
        super().__init__("localhost", timeout=timeout)
        self.unix_path = path

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(self.timeout)
        sock.connect(self.unix_path)
        self.sock = self.stream_sock = sock  # http.client lets go of sock once the answer says close


class Event:
    """One block of the stream: fields as sent, and when it arrived (monotonic seconds)."""

    def __init__(self, fields, comments, at):
        self.fields = fields
        self.comments = comments
        self.at = at
        self.id = fields.get("id")
        self.event = fields.get("event")
        self.data = fields.get("data")
        self.json = strict_json(self.data) if self.data is not None else None

    def __repr__(self):
        return f"Event({self.fields!r}, {self.comments!r})"


class SseStream:
    """GET target on the socket. status and headers as answered; body holds the error envelope
    when the answer is not a stream."""

    def __init__(self, socket_path, target, headers=None, timeout=60):
        self.conn = UnixConnection(socket_path, timeout)
        self.conn.request("GET", target, headers=headers or {})
        self.response = self.conn.getresponse()
        self.status = self.response.status
        self.headers = self.response.headers
        self.body = None
        self.blocks = []
        self.ended = False
        if self.status != 200:
            self.body = strict_json(self.response.read().decode())
            self.ended = True
            return
        assert self.headers.get("Content-Type") == "text/event-stream", self.headers
        first = self.next_block()
        assert first is not None and first.fields == {"retry": "1000"} and not first.comments, first

    def next_block(self, timeout=60):
        """The next block, or None once the stream has ended. A line feed without a block in
        progress, a field twice or a bare field name is a framing fault."""
        fields, comments = {}, []
        self.conn.stream_sock.settimeout(timeout)
        while True:
            raw = self.response.readline()
            if not raw:
                self.ended = True
                assert not fields and not comments, "the stream ended inside a block"
                return None
            assert raw.endswith(b"\n"), raw
            line = raw[:-1].decode("utf-8")
            if line == "":
                assert fields or comments, "an empty block"
                block = Event(fields, comments, time.monotonic())
                self.blocks.append(block)
                return block
            if line.startswith(":"):
                comments.append(line)
                continue
            name, sep, value = line.partition(": ")
            assert sep and name in ("retry", "id", "event", "data") and name not in fields, line
            fields[name] = value

    def next_event(self, timeout=60):
        """The next block that is not a heartbeat comment."""
        while True:
            block = self.next_block(timeout)
            if block is None or block.fields:
                return block

    def events(self):
        """Every event after the preamble."""
        return [b for b in self.blocks[1:] if b.fields]

    def heartbeats(self):
        return [b for b in self.blocks if b.comments == [": heartbeat"] and not b.fields]

    def check_error_last(self):
        """At most one error event, and nothing after it."""
        names = [b.event for b in self.events()]
        if "error" in names:
            assert names.count("error") == 1 and names[-1] == "error", names

    def close(self):
        self.response.close()
        self.conn.close()
