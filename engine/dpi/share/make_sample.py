#!/usr/bin/env python3
"""Writes the bundled sample capture: a few hundred IPv4 and IPv6 flows (TCP, UDP, ICMP) over
several minutes of capture time. Deterministic: the same bytes on every run.

    make_sample.py OUTPUT.pcap
"""
import struct
import sys

START = 1767225600  # 2026-01-01 00:00:00 UTC
SPAN_SEC = 300
FLOWS = 200


class Lcg:
    """A fixed generator, so the file never depends on the interpreter's random module."""

    def __init__(self, seed):
        self.state = seed

    def next(self, bound):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return (self.state >> 33) % bound


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(src, dst, proto, payload, ident):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0x4000, 64, proto, 0, src, dst)
    head = head[:10] + struct.pack("!H", checksum(head)) + head[12:]
    return b"\x08\x00", head + payload


def ipv6(src, dst, proto, payload):
    head = struct.pack("!IHBB16s16s", 0x60000000, len(payload), proto, 64, src, dst)
    return b"\x86\xdd", head + payload


def tcp(sport, dport, seq, ack, flags, data):
    return struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 0x50, flags, 65535, 0, 0) + data


def udp(sport, dport, data):
    return struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data


def icmp(kind, ident, seq, data, v6):
    body = struct.pack("!BBHHH", kind, 0, 0, ident, seq) + data
    if not v6:
        body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
    return body


def frame(client_side, ethertype, packet):
    client = bytes([0x02, 0, 0, 0, 0, 0x01])
    gateway = bytes([0x02, 0, 0, 0, 0, 0xFE])
    dst, src = (gateway, client) if client_side else (client, gateway)
    return dst + src + ethertype + packet


def flows(rng):
    for n in range(FLOWS):
        v6 = n % 4 == 3
        kind = ("tcp", "tcp", "udp", "icmp")[rng.next(4)]
        host = 10 + n % 50
        if v6:
            client = bytes.fromhex("fd000000000000000000000000000000")[:15] + bytes([host])
            server = bytes.fromhex("20010db8000000000000000000000000")[:15] + bytes([1 + rng.next(200)])
        else:
            client = bytes([192, 168, 1, host])
            server = bytes([203, 0, 113, 1 + rng.next(200)])
        start_ms = rng.next(SPAN_SEC * 1000 - 60000)
        yield n, v6, kind, client, server, start_ms


def packets_of(rng, n, v6, kind, client, server, start_ms):
    out = []
    t = start_ms
    sport = 20000 + n
    ident = n * 16

    def add(client_side, proto, payload):
        nonlocal ident, t
        src, dst = (client, server) if client_side else (server, client)
        ethertype, packet = ipv6(src, dst, proto, payload) if v6 else ipv4(src, dst, proto, payload, ident & 0xFFFF)
        ident += 1
        out.append((t, frame(client_side, ethertype, packet)))
        t += 5 + rng.next(400)

    if kind == "tcp":
        dport = (443, 80, 22, 8080)[rng.next(4)]
        seq, ack = 1000 * n, 5000 * n
        add(True, 6, tcp(sport, dport, seq, 0, 0x02, b""))
        add(False, 6, tcp(dport, sport, ack, seq + 1, 0x12, b""))
        add(True, 6, tcp(sport, dport, seq + 1, ack + 1, 0x10, b""))
        for _ in range(1 + rng.next(6)):
            body = bytes(20 + rng.next(60))
            add(True, 6, tcp(sport, dport, seq + 1, ack + 1, 0x18, body))
            add(False, 6, tcp(dport, sport, ack + 1, seq + 1, 0x18, bytes(30 + rng.next(80))))
            if rng.next(3) == 0:
                t += 20000 + rng.next(40000)  # a pause: the flow lives across update intervals
        add(True, 6, tcp(sport, dport, seq + 1, ack + 1, 0x11, b""))
        add(False, 6, tcp(dport, sport, ack + 1, seq + 2, 0x11, b""))
        add(True, 6, tcp(sport, dport, seq + 2, ack + 2, 0x10, b""))
    elif kind == "udp":
        dport = (53, 123, 443)[rng.next(3)]
        for _ in range(1 + rng.next(4)):
            add(True, 17, udp(sport, dport, bytes(24 + rng.next(40))))
            add(False, 17, udp(dport, sport, bytes(40 + rng.next(80))))
    else:
        request, reply = (128, 129) if v6 else (8, 0)
        proto = 58 if v6 else 1
        for seq in range(1 + rng.next(4)):
            add(True, proto, icmp(request, n, seq, bytes(32), v6))
            add(False, proto, icmp(reply, n, seq, bytes(32), v6))
    return out


def main():
    rng = Lcg(20260101)
    packets = []
    for n, v6, kind, client, server, start_ms in list(flows(rng)):
        packets += packets_of(rng, n, v6, kind, client, server, start_ms)
    packets.sort(key=lambda p: p[0])
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for t, data in packets:
            sec, usec = START + t // 1000, (t % 1000) * 1000
            f.write(struct.pack("<IIII", sec, usec, len(data), len(data)))
            f.write(data)


if __name__ == "__main__":
    main()
