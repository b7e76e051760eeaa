#!/usr/bin/env python3
"""Situations events per second end to end: the real nv-dpi pulls full batches (256 entries,
"more" always set) from the API test plug-in and streams them to one client on the local
socket, which counts the situation events it receives. Also printed: the rate at which the same
client code counts the same bytes from a local socket pair, as the client's own ceiling.

    situations_bench.py --dpi build/bin/nv-dpi --fixture build/engine/api/api-fixture-situations.so
                        [--seconds 10] [--entry-bytes 200]
"""
import argparse
import os
import socket
import struct
import sys
import tempfile
import threading
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "dpi"))
from dpi_harness import Dpi, test_user, wait_for  # noqa: E402

MARK = b"\nevent: situation\n"


def full_batch(entry_bytes):
    entries = []
    for seq in range(1, 257):
        text = b'{"seq":%d,"pad":"' % seq
        text += b"x" * max(0, entry_bytes - len(text) - 2) + b'"}'
        entries.append(struct.pack("<QI", seq, len(text)) + text)
    return struct.pack("<4sBBHQQIIQII", b"NVSR", 1, 0, 0, 1, 0, 0, 256, 256, 1, 0) + b"".join(entries)


def count_events(sock, seconds):
    """Situation events and bytes received during seconds, after the first event."""
    tail, events, total, started = b"", 0, 0, None
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        data = tail + chunk
        found = data.count(MARK)
        if started is None and found:
            started = time.monotonic()
            found = 0
        elif started is not None:
            events += found
            total += len(chunk)
            if time.monotonic() - started >= seconds:
                break
        tail = data[-len(MARK):]
    return events, total, time.monotonic() - started


def engine_rate(args, batch):
    dpi = Dpi()
    try:
        script = dpi.path("script")
        for sub in ("api", "script", "plugins/situations"):
            os.makedirs(dpi.path(sub), 0o700, exist_ok=True)
            dpi.own(dpi.path(sub))
        with open(os.path.join(script, "situations.pull"), "wb") as f:
            f.write(b"0 0\n" + batch)
        folder = dpi.path("plugins/situations")
        with open(args.fixture, "rb") as src, open(os.path.join(folder, "plugin.so"), "wb") as dst:
            dst.write(src.read())
        os.chmod(os.path.join(folder, "plugin.so"), 0o755)
        with open(os.path.join(folder, "plugin.jsonc"), "w") as f:
            f.write('{"id": "situations", "enabled": true, "config": {}}\n')
        with open(os.path.join(folder, "config.schema.json"), "w") as f:
            f.write('{"type": "object"}\n')
        for name in os.listdir(folder):
            dpi.own(os.path.join(folder, name))
        sock_path = dpi.path("api/api.sock")
        owner = dpi.user.pw_uid if dpi.user is not None else os.geteuid()
        dpi.write_config(api={"enabled": True, "local": {"socket_path": sock_path, "owner": owner}})
        # no call log: the bench measures the stream, not the fixture's logging
        env = {"NV_FIXTURE_DIR": script}
        if dpi.user is None:
            env["NV_ALLOW_ROOT"] = "1"
        os.chmod(script, 0o500)
        proc = dpi.start(["-c", dpi.config, "-r", Dpi.sample, "-L", "-D", "1"], extra_env=env)
        try:
            wait_for(lambda: os.path.exists(sock_path), "the API socket")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(sock_path)
            s.sendall(b"GET /v1/situations/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
            result = count_events(s, args.seconds)
            s.close()
            return result
        finally:
            proc.kill()
            proc.wait()
    finally:
        dpi.cleanup()


def ceiling_rate(batch_stream, seconds):
    a, b = socket.socketpair()

    def feed():
        try:
            while True:
                a.sendall(batch_stream)
        except OSError:
            pass

    threading.Thread(target=feed, daemon=True).start()
    result = count_events(b, seconds)
    b.close()
    a.close()
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dpi", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--entry-bytes", type=int, default=200)
    args = parser.parse_args()
    Dpi.binary = os.path.abspath(args.dpi)
    Dpi.sample = os.path.join(ROOT, "engine/dpi/share/sample.pcap")
    runs = os.path.join(os.path.dirname(os.path.abspath(args.dpi)), "situations-bench-runs")
    os.makedirs(runs, 0o755, exist_ok=True)
    tempfile.tempdir = runs
    if os.geteuid() == 0:
        test_user()
    batch = full_batch(args.entry_bytes)
    events, total, elapsed = engine_rate(args, batch)
    print(f"engine: {events / elapsed:,.0f} situation events/s, {total / elapsed / 1e6:.1f} MB/s "
          f"({events} events in {elapsed:.1f} s, entries of {args.entry_bytes} bytes)")
    sample = b"".join(b"id: %032x\nevent: situation\ndata: %s\n\n" % (i, b"x" * args.entry_bytes)
                      for i in range(1, 257))
    c_events, c_total, c_elapsed = ceiling_rate(sample, min(args.seconds, 3))
    print(f"client ceiling (socket pair): {c_events / c_elapsed:,.0f} events/s, "
          f"{c_total / c_elapsed / 1e6:.1f} MB/s")
    print(f"ratio engine / ceiling: {(events / elapsed) / (c_events / c_elapsed):.3f}")


if __name__ == "__main__":
    main()
