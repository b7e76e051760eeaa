#!/usr/bin/env python3
"""Throughput of a live event stream on the real nv-dpi: snapshots of 300 rows x 31 columns from
the API test plug-in, swept back to back, read over the local socket. Prints the stream's MB/s,
the same bytes through a plain socket pair as the ratio's base, and the CPU seconds each engine
thread spent while the stream ran.

    live_stream_bench.py --dpi BIN --source ROOT --fixture PLUGIN [--seconds 10]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None


def thread_cpu(pid):
    """CPU seconds per thread name of the process."""
    ticks = os.sysconf("SC_CLK_TCK")
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except FileNotFoundError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        out[f"{name}/{tid}"] = (int(fields[11]) + int(fields[12])) / ticks
    return out


def plain_socket_rate(volume):
    """MB/s of volume bytes through a Unix socket pair, written in 1 MiB pieces."""
    a, b = socket.socketpair()
    piece = b"x" * (1 << 20)

    def write():
        left = volume
        while left > 0:
            a.sendall(piece[:min(left, len(piece))])
            left -= len(piece)
        a.close()

    began = time.monotonic()
    writer = threading.Thread(target=write)
    writer.start()
    while b.recv(1 << 20):
        pass
    writer.join()
    return volume / (time.monotonic() - began) / 1e6


def main():
    sys.path.insert(0, os.path.join(ARGS.source, "tests/dpi"))
    from dpi_harness import Dpi, wait_for, test_user  # noqa: E402
    import live_pages as pages  # noqa: E402
    import nv_dpi_live_test as live  # noqa: E402

    Dpi.binary = os.path.abspath(ARGS.dpi)
    Dpi.sample = os.path.join(ARGS.source, "engine/dpi/share/sample.pcap")
    live.ARGS = ARGS
    # The engine's user must reach the run folder, and the API refuses world-writable ancestors.
    runs = os.path.abspath("live-bench-runs")
    os.makedirs(runs, 0o755, exist_ok=True)
    os.chmod(runs, 0o755)
    tempfile.tempdir = runs
    if os.geteuid() == 0:
        test_user()
    case = live.LiveTest("test_flow_pages_and_a_chunked_flow_detail")
    case.setUp()
    try:
        columns = list(range(1, 32))
        rows = 300
        case.script.put("live.validate", pages.validate(session_id=7))
        case.script.put("live.attach", pages.attach(0, 99, 7, 0))
        case.script.put("live.sweep", pages.sweep(1, 1, columns, rows))
        case.script.put("live.chunk", pages.chunk(1, 0, rows, columns, pages.snapshot_rows(rows, columns)))
        case.script.put("live.detach", pages.detach())
        case.start()
        sub = case.create()
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        conn.connect(case.socket)
        conn.sendall(f"GET {sub['events_path']} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        conn.recv(1 << 16)
        before = thread_cpu(case.proc.pid)
        began = time.monotonic()
        volume = 0
        while time.monotonic() - began < ARGS.seconds:
            data = conn.recv(1 << 20)
            if not data:
                break
            volume += len(data)
        elapsed = time.monotonic() - began
        after = thread_cpu(case.proc.pid)
        conn.close()
        rate = volume / elapsed / 1e6
        base = plain_socket_rate(volume)
        print(f"live stream: {volume / 1e6:.1f} MB in {elapsed:.1f} s = {rate:.1f} MB/s")
        print(f"plain socket pair, same bytes: {base:.1f} MB/s; ratio {rate / base:.3f}")
        for name in sorted(after):
            spent = after[name] - before.get(name, 0.0)
            if spent > 0.01:
                print(f"thread {name}: {spent:.2f} s CPU ({100 * spent / elapsed:.0f}%)")
    finally:
        case.tearDown()
        shutil.rmtree(runs, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--dpi", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--seconds", type=float, default=10.0)
    ARGS = parser.parse_args()
    ARGS.source = os.path.abspath(ARGS.source)
    main()
