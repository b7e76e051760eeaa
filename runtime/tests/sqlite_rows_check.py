#!/usr/bin/python3
"""Checks a SQLite flow history against the JSON lines written from the same records.

usage: sqlite_rows_check.py flat <db> <jsonl> [table]
       sqlite_rows_check.py normalized <db> <jsonl>

Flat: row i of the table holds record i, every column equal to the JSON member of the same
name (JSON-valued columns compared as JSON; a NULL group is the empty object).
Normalised: every record is one sample whose values and query state agree with its line, and
each flow lifetime's row holds the values of the last record allowed to update it.
Prints "ok <records>" or one line per disagreement, and exits 1 on any.
"""
import ipaddress
import json
import sqlite3
import sys

TYPES = {"NEW": 1, "UPDATE": 2, "END": 3}
REASONS = ["unknown", "tcp_fin", "tcp_rst", "timeout", "evicted", "shutdown"]
PROTOS = {"ICMP": 1, "TCP": 6, "UDP": 17, "GRE": 47, "ESP": 50, "AH": 51, "ICMPv6": 58, "SCTP": 132}
JSON_COLUMNS = ["classifiers", "scores", "inspection", "behavior", "analysis", "heuristics", "geo", "process"]

problems = []


def same(where, key, got, want):
    if got != want:
        problems.append(f"{where}: {key}: sqlite {got!r} != json {want!r}")


def as_json(text):
    return {} if text is None else json.loads(text)


def check_flat(db, lines, table):
    db.row_factory = sqlite3.Row
    rows = db.execute(f"SELECT * FROM {table} ORDER BY id").fetchall()
    same("table", "rows", len(rows), len(lines))
    for i, (row, obj) in enumerate(zip(rows, lines)):
        where = f"record {i}"
        for key, want in obj.items():
            if key == "device":
                same(where, key, row["device"], want["detected"])
            elif key in JSON_COLUMNS:
                same(where, key, as_json(row[key]), want)
            elif key in row.keys():
                same(where, key, row[key], want)
        for key in ("geo", "process"):
            if key not in obj:
                same(where, key, as_json(row[key]), {})


def address(blob, version):
    if version == 0:
        return ""
    a = ipaddress.IPv6Address(bytes(blob))
    return str(a.ipv4_mapped) if version == 4 else str(a)


def mac(blob):
    return ":".join(f"{b:02x}" for b in blob)


def check_normalized(db, lines):
    db.row_factory = sqlite3.Row
    samples = {}
    for s in db.execute("SELECT s.*, f.flow_id AS f_id, f.flow_start_ts_ms AS f_start FROM samples s "
                        "JOIN flows f USING (flow_key)"):
        samples[(s["f_id"], s["f_start"], s["log_ts_ms"], s["type"])] = s
    raw = {(r["flow_id"], r["flow_start_ts_ms"], r["log_ts_ms"], r["type"]): r
           for r in db.execute("SELECT * FROM flow_log_raw")}
    same("samples", "rows", len(samples), len(lines))
    winners = {}
    sample_keys = {}
    for i, obj in enumerate(lines):
        where = f"record {i}"
        key = (int(obj["flow_id"], 16), obj["flow_start_ts"], obj["log_ts"], TYPES[obj["type"]])
        s = samples.get(key)
        if s is None:
            problems.append(f"{where}: no sample {key}")
            continue
        for col, member in (("interval_start_ts_ms", "interval_start_ts"),
                            ("interval_duration_ms", "interval_duration_ms"),
                            ("interval_bytes_in", "interval_bytes_in"), ("interval_bytes_out", "interval_bytes_out"),
                            ("interval_pkts_in", "interval_pkts_in"), ("interval_pkts_out", "interval_pkts_out"),
                            ("action", "action")):
            same(where, col, s[col], obj[member])
        r = raw[key]
        for member in ("interval_bytes_total", "interval_pkts_total", "interval_bps_in", "interval_bps_out",
                       "interval_bps_total", "interval_end_ts"):
            same(where, "flow_log_raw." + member, r[member if member != "interval_end_ts" else "interval_end_ts_ms"],
                 obj[member])
        q = json.loads(s["query_state"])
        want_q = {"version": 2, "client_ip": obj["src_ip"], "server_ip": obj["dst_ip"],
                  "client_port": obj["src_port"], "server_port": obj["dst_port"],
                  "protocol": PROTOS.get(obj["proto"], q["protocol"]), "app": obj["app"],
                  "app_category": obj["app_category"], "bytes_in": obj["aggregate_bytes_in"],
                  "bytes_out": obj["aggregate_bytes_out"], "packets_in": obj["aggregate_pkts_in"],
                  "packets_out": obj["aggregate_pkts_out"]}
        if obj.get("geo"):
            want_q["geo"] = obj["geo"]
        same(where, "query_state", q, want_q)
        # The lifetime row takes an UPDATE or END only when it is not older than what the row
        # holds and no sample of the flow outranks it: a higher type, or the same type later.
        lifetime = key[:2]
        seen = sample_keys.setdefault(lifetime, [])
        if lifetime not in winners:
            winners[lifetime] = obj
        elif (obj["type"] != "NEW" and obj["flow_last_ts"] >= winners[lifetime]["flow_last_ts"]
              and not any(y > key[3] or (y == key[3] and t > key[2]) for t, y in seen)):
            winners[lifetime] = obj
        seen.append(key[2:])
    for (flow_id, start), obj in winners.items():
        where = f"flow {flow_id:08x}@{start}"
        f = db.execute("SELECT * FROM flows WHERE flow_id = ? AND flow_start_ts_ms = ?", (flow_id, start)).fetchone()
        same(where, "end_reason", REASONS[f["end_reason"]] if f["end_reason"] < 6 else "unknown", obj["end_reason"])
        for col, member in (("worker_id", "worker_id"), ("flow_last_ts_ms", "flow_last_ts"),
                            ("aggregate_duration_ms", "aggregate_duration_ms"),
                            ("first_seen_c2s_ms", "first_seen_c2s"), ("last_seen_c2s_ms", "last_seen_c2s"),
                            ("first_seen_s2c_ms", "first_seen_s2c"), ("last_seen_s2c_ms", "last_seen_s2c"),
                            ("server_network_delay_us", "server_network_delay"),
                            ("client_network_delay_us", "client_network_delay"),
                            ("server_data_delay_us", "server_data_delay"), ("ip_version", "ip_version"),
                            ("src_port", "src_port"), ("dst_port", "dst_port"), ("base_app_id", "base_app_id"),
                            ("base_app", "base_app"), ("app_id", "app_id"), ("app", "app"),
                            ("app_category", "app_category"), ("app_vendor", "app_vendor"),
                            ("matched_signature", "matched_signature"), ("action", "action"),
                            ("aggregate_bytes_in", "aggregate_bytes_in"), ("aggregate_bytes_out", "aggregate_bytes_out"),
                            ("aggregate_bytes_total", "aggregate_bytes_total"),
                            ("aggregate_pkts_in", "aggregate_pkts_in"), ("aggregate_pkts_out", "aggregate_pkts_out"),
                            ("aggregate_pkts_total", "aggregate_pkts_total"), ("hostname", "hostname"),
                            ("subscriber_name", "subscriber_name"), ("classifier_revision", "classifier_revision")):
            same(where, col, f[col], obj[member])
        same(where, "src_ip", address(f["src_ip"], f["ip_version"]), obj["src_ip"])
        same(where, "dst_ip", address(f["dst_ip"], f["ip_version"]), obj["dst_ip"])
        same(where, "subscriber_id", mac(f["subscriber_id"]), obj["subscriber_id"])
        same(where, "device", f["device"], obj["device"]["detected"])
        for col in ("inspection", "behavior", "analysis", "heuristics", "geo"):
            same(where, col, json.loads(f[col]), obj.get(col, {}))


def main():
    layout, path, jsonl = sys.argv[1:4]
    with open(jsonl, encoding="utf-8") as f:
        lines = [json.loads(line) for line in f if line.strip()]
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    if layout == "flat":
        check_flat(db, lines, sys.argv[4] if len(sys.argv) > 4 else "flow_logs")
    else:
        check_normalized(db, lines)
    for p in problems[:50]:
        print(p)
    if problems:
        print(f"{len(problems)} disagreements")
        sys.exit(1)
    print(f"ok {len(lines)}")


main()
