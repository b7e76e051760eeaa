"""Writes whole compiled policy files (.nvpc) from a description, for verifier fixtures.

The description names records field by field; the composer collects and sorts the string
pool, lays condition trees out breadth first exactly as described (it never flattens, so
unflattened trees can be written on purpose), allocates value ranges in ownership order,
places the sections canonically and fills in the checksums. Patches change single fields
after that work and before the checksums, so a fixture differs from a valid file in exactly
one place; `after` patches land after the checksums.
"""

import ipaddress
import struct

import crcmod.predefined

crc32c = crcmod.predefined.mkPredefinedCrcFun("crc-32c")

NAMES = {
    1: "STRING_POOL", 2: "APPS", 3: "RELABELS", 4: "CHAINS", 5: "RULES", 6: "CONDITIONS", 7: "VALUES",
    8: "SCHEDULES", 9: "SHAPERS", 10: "CLASSIFIERS", 11: "CLASSIFIER_VALUES", 12: "MAPS", 13: "SCORES",
    14: "SCORE_TERMS",
}
CODES = {name: code for code, name in NAMES.items()}

# (field, offset, struct format) per record, little-endian.
LAYOUTS = {
    "APPS": (16, [("app_id", 0, "H"), ("flags", 2, "H"), ("name_str_id", 4, "I"), ("slug_str_id", 8, "I"),
                  ("category_str_id", 12, "I")]),
    "RELABELS": (40, [("name_str_id", 0, "I"), ("priority_i32", 4, "i"), ("replaced_value_start", 8, "I"),
                      ("replaced_value_count", 12, "I"), ("condition_start", 16, "I"), ("condition_count", 20, "I"),
                      ("condition_root_plus1", 24, "I"), ("target_value_index", 28, "I"), ("flags", 32, "I"),
                      ("reserved", 36, "I")]),
    "CHAINS": (24, [("name_str_id", 0, "I"), ("position_i32", 4, "i"), ("mode", 8, "B"), ("reserved_09", 9, "B"),
                    ("rule_start", 12, "I"), ("rule_count", 16, "I"), ("reserved_20", 20, "I")]),
    "RULES": (48, [("name_str_id", 0, "I"), ("chain_index", 4, "I"), ("position_i32", 8, "i"), ("action", 12, "B"),
                   ("flags", 13, "B"), ("shaper_index_plus1", 14, "H"), ("schedule_index_plus1", 16, "I"),
                   ("condition_start", 20, "I"), ("condition_count", 24, "I"), ("condition_root", 28, "I"),
                   ("expires_at", 32, "Q"), ("starts_at", 40, "Q")]),
    "CONDITIONS": (24, [("kind", 0, "B"), ("field", 1, "B"), ("op", 2, "B"), ("flags", 3, "B"),
                        ("first_child", 4, "I"), ("child_count", 8, "I"), ("value_start", 12, "I"),
                        ("value_count", 16, "I"), ("reserved", 20, "I")]),
    "VALUES": (24, [("kind", 0, "B"), ("flags", 1, "B"), ("reserved_02", 2, "H"), ("payload", 4, "16s"),
                    ("auxiliary", 20, "I")]),
    "SCHEDULES": (16, [("day_mask", 0, "B"), ("reserved_01", 1, "B"), ("start_minutes", 2, "H"),
                       ("end_minutes", 4, "H"), ("utc_offset_minutes_i16", 6, "h"), ("reserved_08", 8, "Q")]),
    "SHAPERS": (32, [("name_str_id", 0, "I"), ("up_kbit", 4, "I"), ("down_kbit", 8, "I"), ("burst_bytes", 12, "I"),
                     ("per_mask", 16, "B"), ("flags", 17, "B"), ("reserved", 18, "14s")]),
    "CLASSIFIERS": (16, [("name_str_id", 0, "I"), ("mode", 4, "B"), ("flags", 5, "B"), ("value_count", 6, "H"),
                         ("value_start", 8, "I"), ("reserved", 12, "I")]),
    "CLASSIFIER_VALUES": (24, [("name_str_id", 0, "I"), ("classifier_index", 4, "I"), ("condition_start", 8, "I"),
                               ("condition_count", 12, "I"), ("condition_root", 16, "I"), ("reserved", 20, "I")]),
    "MAPS": (16, [("name_str_id", 0, "I"), ("file_str_id", 4, "I"), ("key_kind", 8, "B"), ("reserved", 9, "3s"),
                  ("capacity", 12, "I")]),
    "SCORES": (96, [("name_str_id", 0, "I"), ("title_str_id", 4, "I"), ("scale_min", 8, "B"), ("scale_max", 9, "B"),
                    ("band_count", 10, "B"), ("eviction", 11, "B"), ("window_seconds", 12, "I"), ("capacity", 16, "I"),
                    ("per_field", 20, "B"), ("per_key_type", 21, "B"), ("per_key_bytes", 22, "H"),
                    ("term_start", 24, "I"), ("term_count", 28, "H"), ("reserved_30", 30, "H"),
                    ("band_threshold", 32, "10I"), ("band_rating", 72, "10B"), ("reserved_82", 82, "14s")]),
    "SCORE_TERMS": (48, [("name_str_id", 0, "I"), ("label_str_id", 4, "I"), ("score_index", 8, "I"),
                         ("measure", 12, "B"), ("distinct_field", 13, "B"), ("distinct_limit", 14, "H"),
                         ("window_seconds", 16, "I"), ("weight", 20, "I"), ("max", 24, "I"),
                         ("condition_start", 28, "I"), ("condition_count", 32, "I"), ("condition_root", 36, "I"),
                         ("reserved", 40, "Q")]),
}

FIELDS = {
    "flow.app": 1, "flow.base_app": 2, "flow.src_ip": 3, "flow.dst_ip": 4, "flow.src_port": 5, "flow.dst_port": 6,
    "flow.proto": 7, "flow.hostname": 8, "flow.subscriber_id": 9, "flow.inspection.sni": 10,
    "flow.inspection.ja4": 11, "flow.geo.endpoint": 12, "flow.geo.country_iso_code": 13,
    "flow.geo.continent_code": 14, "flow.geo.as_number": 15, "flow.geo.db_build": 16, "flow.classifier": 17,
    "flow.app_category": 18, "flow.app_vendor": 19,
}
OPS = {"eq": 1, "ne": 2, "gt": 3, "ge": 4, "lt": 5, "le": 6, "contains": 7, "prefix": 8, "suffix": 9, "cidr": 10,
       "domain": 11, "map_has": 12, "map_not_has": 13}
KINDS = {"app_slug": 1, "customer_app_id": 2, "ipv4_address": 3, "ipv6_address": 4, "ipv4_cidr": 5, "ipv6_cidr": 6,
         "port": 7, "protocol": 8, "hostname": 9, "mac": 10, "text": 11, "u32": 12, "classifier_value": 13,
         "category_slug": 14, "map_ref": 15}
STRING_KINDS = ("app_slug", "hostname", "text", "category_slug")
SCOPE_KEYS = {1: (2, 2), 2: (2, 2), 3: (10, 16), 4: (10, 16), 5: (2, 2), 6: (2, 2), 7: (1, 1), 8: (8, 255),
              9: (9, 6), 10: (8, 255), 11: (8, 255), 12: (8, 255), 13: (8, 255), 14: (8, 255), 15: (3, 4),
              16: (3, 4), 19: (8, 255)}
LAST_CODE = {1: 8, 2: 8, 3: 8, 4: 9, 5: 9, 6: 11, 7: 11, 8: 12, 9: 14}

HEADER = {"magic": (0, "4s"), "format_version": (4, "H"), "header_bytes": (6, "H"), "flags": (8, "I"),
          "file_bytes": (12, "I"), "content_fnv1a64": (16, "Q"), "source_bundle_id": (24, "Q"),
          "customer_id_first": (32, "H"), "customer_id_last": (34, "H"), "section_count": (36, "H"),
          "directory_entry_bytes": (38, "H"), "section_table_offset": (40, "I"), "reserved_2c": (44, "I"),
          "header_crc32c": (48, "I")}
ENTRY = {"type": (0, "I"), "flags": (4, "I"), "file_offset": (8, "Q"), "payload_size": (16, "Q"),
         "payload_crc32c": (24, "I"), "reserved": (28, "I")}
TABLE = {"magic": (0, "4s"), "table_version": (4, "H"), "header_bytes": (6, "H"), "record_bytes": (8, "H"),
         "table_flags": (10, "H"), "record_count": (12, "I"), "records_offset": (16, "I"),
         "records_bytes": (20, "I"), "reserved": (24, "Q")}
POOL = {"magic": (0, "4s"), "pool_version": (4, "H"), "header_bytes": (6, "H"), "ref_bytes": (8, "H"),
        "pool_flags": (10, "H"), "string_count": (12, "I"), "refs_offset": (16, "I"), "data_offset": (20, "I"),
        "data_bytes": (24, "I"), "reserved": (28, "I")}


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def align(n):
    return (n + 63) // 64 * 64


def leaf(field, op, *values):
    return ("leaf", field, op, list(values))


def all_of(*children):
    return ("and", list(children))


def any_of(*children):
    return ("or", list(children))


def value_payload(kind, args, string_id):
    """(payload bytes, auxiliary) of one value."""
    if kind in STRING_KINDS:
        return struct.pack("<I", string_id(args[0])), 0
    if kind in ("customer_app_id", "port", "protocol"):
        return struct.pack("<H", args[0]), 0
    if kind in ("u32", "classifier_value", "map_ref"):
        return struct.pack("<I", args[0]), 0
    if kind == "ipv4_address":
        return bytes(int(p) for p in args[0].split(".")), 0
    if kind == "ipv4_cidr":
        return bytes(int(p) for p in args[0].split(".")), args[1]
    if kind in ("ipv6_address", "ipv6_cidr"):
        return ipaddress.IPv6Address(args[0]).packed, (args[1] if kind == "ipv6_cidr" else 0)
    if kind == "mac":
        return bytes.fromhex(args[0].replace(":", "")), 0
    raise ValueError(kind)


class Composer:
    def __init__(self, desc):
        self.d = desc
        self.version = desc.get("version", 5)
        self.tables = {name: [] for name in LAYOUTS}
        self.strings = set()

    # Trees: laid out breadth first from the root, children allocated in queue order.
    def emit_tree(self, root):
        conditions = self.tables["CONDITIONS"]
        start = len(conditions)
        queue = [root]
        nodes = []
        while queue:
            node = queue.pop(0)
            nodes.append(node)
            if node[0] in ("and", "or"):
                queue.extend(node[1])
        next_free = start + 1
        for node in nodes:
            if node[0] in ("and", "or"):
                conditions.append({"kind": 1 if node[0] == "and" else 2, "first_child": next_free,
                                   "child_count": len(node[1])})
                next_free += len(node[1])
            else:
                _, field, op, values = node
                conditions.append({"kind": 3, "field": FIELDS.get(field, field), "op": OPS.get(op, op),
                                   "_values": values})
        return start, len(nodes)

    def leaf_values(self, start, count):
        for c in self.tables["CONDITIONS"][start:start + count]:
            if c["kind"] != 3:
                continue
            c["value_start"] = len(self.tables["VALUES"])
            c["value_count"] = len(c["_values"])
            for v in c["_values"]:
                self.add_value(v)

    def add_value(self, v):
        self.tables["VALUES"].append({"_value": v})

    def collect_strings(self):
        d = self.d
        for a in d.get("apps", []):
            self.strings.update([a["name"], a["slug"], a["category"]])
        for group in ("relabels", "chains", "rules", "shapers", "classifiers", "maps", "scores"):
            for r in d.get(group, []):
                self.strings.add(r["name"])
        for c in d.get("classifiers", []):
            for v in c["values"]:
                self.strings.add(v["name"])
        for m in d.get("maps", []):
            self.strings.add(m["file"])
        for s in d.get("scores", []):
            self.strings.add(s["title"])
            for t in s["terms"]:
                self.strings.update([t["name"], t["label"]])
        for v in self.tables["VALUES"]:
            kind, *args = v["_value"]
            if kind in STRING_KINDS:
                self.strings.add(args[0])
        self.strings.update(d.get("extra_strings", []))
        pool = d.get("pool_strings")
        self.pool = list(pool) if pool is not None else sorted(self.strings, key=lambda s: s.encode())

    def sid(self, text):
        return self.pool.index(text) + 1

    def build(self):
        d = self.d
        T = self.tables
        for a in d.get("apps", []):
            T["APPS"].append({"app_id": a["app_id"], "_name": a["name"], "_slug": a["slug"],
                              "_category": a["category"]})
        # Relabels own their replaced values, target and leaves before every other owner.
        for r in d.get("relabels", []):
            rec = {"_name": r["name"], "priority_i32": r.get("priority", 0), "flags": r.get("flags", 0),
                   "replaced_value_start": len(T["VALUES"]), "replaced_value_count": len(r["replaces"])}
            for slug in r["replaces"]:
                self.add_value(("app_slug", slug) if isinstance(slug, str) else slug)
            rec["target_value_index"] = len(T["VALUES"])
            self.add_value(r["target"])
            if r.get("when"):
                start, count = self.emit_tree(r["when"])
                rec.update(condition_start=start, condition_count=count, condition_root_plus1=start + 1)
                self.leaf_values(start, count)
            T["RELABELS"].append(rec)
        for c in d.get("chains", []):
            T["CHAINS"].append({"_name": c["name"], "position_i32": c.get("position", 0), "mode": c.get("mode", 1)})
        for i, r in enumerate(d.get("rules", [])):
            start, count = self.emit_tree(r["when"])
            self.leaf_values(start, count)
            T["RULES"].append({"_name": r["name"], "chain_index": r.get("chain", 0), "position_i32": r.get("position", i),
                               "action": r.get("action", 2), "flags": r.get("flags", 1),
                               "shaper_index_plus1": r.get("shaper", 0), "schedule_index_plus1": r.get("schedule", 0),
                               "condition_start": start, "condition_count": count, "condition_root": start,
                               "expires_at": r.get("expires_at", 0), "starts_at": r.get("starts_at", 0)})
        # Chains own consecutive runs of rules.
        for ci, chain in enumerate(T["CHAINS"]):
            members = [i for i, r in enumerate(T["RULES"]) if r["chain_index"] == ci]
            chain["rule_start"] = members[0] if members else 0
            chain["rule_count"] = len(members)
        for s in d.get("schedules", []):
            T["SCHEDULES"].append({"day_mask": s.get("days", 0x7F), "start_minutes": s.get("start", 0),
                                   "end_minutes": s.get("end", 1439), "utc_offset_minutes_i16": s.get("utc_offset", 0)})
        for s in d.get("shapers", []):
            T["SHAPERS"].append({"_name": s["name"], "up_kbit": s.get("up", 0), "down_kbit": s.get("down", 64),
                                 "burst_bytes": s.get("burst", 0), "per_mask": s.get("per", 0)})
        for ci, c in enumerate(d.get("classifiers", [])):
            T["CLASSIFIERS"].append({"_name": c["name"], "mode": c.get("mode", 1), "value_count": len(c["values"]),
                                     "value_start": len(T["CLASSIFIER_VALUES"])})
            for v in c["values"]:
                start, count = self.emit_tree(v["when"])
                self.leaf_values(start, count)
                T["CLASSIFIER_VALUES"].append({"_name": v["name"], "classifier_index": ci, "condition_start": start,
                                               "condition_count": count, "condition_root": start})
        for m in d.get("maps", []):
            T["MAPS"].append({"_name": m["name"], "_file": m["file"], "key_kind": m.get("key_kind", 1),
                              "capacity": m.get("capacity", 1024)})
        for si, s in enumerate(d.get("scores", [])):
            lo, hi = s.get("scale", (1, 5))
            bands = hi - lo + 1
            thresholds = s.get("thresholds", [i * 10 for i in range(bands)])
            ratings = s.get("ratings", list(range(hi, lo - 1, -1)))
            per = s.get("per_field", 9)
            key_type, key_bytes = SCOPE_KEYS[per]
            T["SCORES"].append({"_name": s["name"], "_title": s["title"], "scale_min": lo, "scale_max": hi,
                                "band_count": bands, "eviction": s.get("eviction", 1),
                                "window_seconds": s.get("window", 3600), "capacity": s.get("capacity", 1024),
                                "per_field": per, "per_key_type": key_type, "per_key_bytes": key_bytes,
                                "term_start": len(T["SCORE_TERMS"]), "term_count": len(s["terms"]),
                                "band_threshold": thresholds + [0] * (10 - bands),
                                "band_rating": ratings + [0] * (10 - bands)})
            for t in s["terms"]:
                start, count = self.emit_tree(t["when"])
                self.leaf_values(start, count)
                measure = t.get("measure", 1)
                T["SCORE_TERMS"].append({"_name": t["name"], "_label": t["label"], "score_index": si,
                                         "measure": measure, "distinct_field": t.get("distinct_field", 0),
                                         "distinct_limit": t.get("distinct_limit", 0),
                                         "window_seconds": t.get("window", 0), "weight": t.get("weight", 1),
                                         "max": t.get("max", 10), "condition_start": start, "condition_count": count,
                                         "condition_root": start})
        for name, records in d.get("append", {}).items():
            T[name].extend(records)
        self.collect_strings()
        # String references resolve once the pool is known.
        for rec in (r for table in T.values() for r in table):
            for key in ("name", "slug", "category", "file", "title", "label"):
                if "_" + key in rec:
                    rec[key + "_str_id"] = self.sid(rec["_" + key])
        for v in T["VALUES"]:
            kind, *args = v["_value"]
            v["kind"] = KINDS.get(kind, kind) if isinstance(kind, str) else kind
            if kind in KINDS:
                v["payload"], v["auxiliary"] = value_payload(kind, args, self.sid)
            else:
                v["payload"], v["auxiliary"] = bytes(args[0]) if args else b"", 0

    def sections(self):
        """[(code, flags, payload)] in directory order."""
        out = []
        present = self.d.get("sections")
        if present is None:
            present = list(range(1, 10)) if LAST_CODE[self.version] >= 9 else list(range(1, 9))
            for code, group in ((10, "classifiers"), (11, "classifiers"), (12, "maps"), (13, "scores"), (14, "scores")):
                if self.d.get(group):
                    present.append(code)
        for code in present:
            if code == 1:
                out.append((1, 1, self.pool_payload()))
            elif code in NAMES:
                out.append((code, 1, self.table_payload(NAMES[code])))
        for code, flags, payload in self.d.get("extra_sections", []):
            out.append((code, flags, payload))
        out.sort(key=lambda s: s[0])
        return out

    def pool_payload(self):
        data = b""
        refs = b""
        for text in self.pool:
            raw = text.encode() if isinstance(text, str) else text
            refs += struct.pack("<II", len(data), len(raw))
            data += raw + b"\0"
        data += bytes(self.d.get("pool_slack", 0))
        head = {"magic": b"NVP1", "pool_version": 1, "header_bytes": 32, "ref_bytes": 8, "pool_flags": 0,
                "string_count": len(self.pool), "refs_offset": 32, "data_offset": 32 + len(refs),
                "data_bytes": len(data), "reserved": 0}
        buf = bytearray(32)
        for k, (off, fmt) in POOL.items():
            struct.pack_into("<" + fmt, buf, off, head[k])
        return bytearray(buf + refs + data)

    def table_payload(self, name):
        width, fields = LAYOUTS[name]
        records = self.tables[name]
        buf = bytearray(32 + width * len(records))
        head = {"magic": b"NVT1", "table_version": 1, "header_bytes": 32, "record_bytes": width, "table_flags": 0,
                "record_count": len(records), "records_offset": 32, "records_bytes": width * len(records),
                "reserved": 0}
        for k, (off, fmt) in TABLE.items():
            struct.pack_into("<" + fmt, buf, off, head[k])
        for i, rec in enumerate(records):
            for field, off, fmt in fields:
                if rec.get(field) is not None:
                    pack(buf, 32 + i * width + off, fmt, rec[field])
        return buf


def pack(buf, at, fmt, value):
    """Packs one field; the array formats ("10I", "10B") take a list."""
    if isinstance(value, list):
        struct.pack_into("<" + fmt, buf, at, *value)
    else:
        struct.pack_into("<" + fmt, buf, at, value)


def patch_record(payload, name, index, field, value):
    width, fields = LAYOUTS[name]
    for f, off, fmt in fields:
        if f == field:
            pack(payload, 32 + index * width + off, fmt, value)
            return
    raise KeyError(field)


def compose(desc):
    """(file bytes, layout): layout["offsets"] and layout["sizes"] give each section's payload
    offset and size by name, layout["tables"] the records as composed."""
    c = Composer(desc)
    c.build()
    sections = c.sections()
    offsets = {}
    sizes = {}
    for p in desc.get("patches", []):
        where = p[0]
        for code, flags, payload in sections:
            if where == "table" and NAMES.get(code) == p[1]:
                off, fmt = TABLE[p[2]]
                struct.pack_into("<" + fmt, payload, off, p[3])
            elif where == "pool" and code == 1:
                off, fmt = POOL[p[1]]
                struct.pack_into("<" + fmt, payload, off, p[2])
            elif where == "pool_ref" and code == 1:
                struct.pack_into("<I", payload, 32 + 8 * p[1] + (0 if p[2] == "data_relative_offset" else 4), p[3])
            elif where == "record" and NAMES.get(code) == p[1]:
                patch_record(payload, p[1], p[2], p[3], p[4])
            elif where == "pool_data" and code == 1:
                # An offset into the string data; a negative one counts from its end.
                at = (32 + 8 * len(c.pool) + p[1]) if p[1] >= 0 else len(payload) + p[1]
                payload[at:at + len(p[2])] = p[2]
    n = len(sections)
    cursor = align(256 + 32 * n)
    entries = []
    for code, flags, payload in sections:
        entries.append((code, flags, cursor, payload))
        offsets[NAMES.get(code, code)] = cursor
        sizes[NAMES.get(code, code)] = len(payload)
        cursor = align(cursor + len(payload)) + (64 if code == desc.get("gap_after") else 0)
    total = cursor + desc.get("trailing", 0)
    buf = bytearray(total)
    head = {"magic": b"NVPC", "format_version": desc.get("version", 5), "header_bytes": 256, "flags": 0,
            "file_bytes": total, "content_fnv1a64": 0, "source_bundle_id": desc.get("source_bundle_id", 0),
            "customer_id_first": 4096, "customer_id_last": 8191, "section_count": n, "directory_entry_bytes": 32,
            "section_table_offset": 256, "reserved_2c": 0, "header_crc32c": 0}
    for k, (off, fmt) in HEADER.items():
        struct.pack_into("<" + fmt, buf, off, head[k])
    for i, (code, flags, offset, payload) in enumerate(entries):
        entry = {"type": code, "flags": flags, "file_offset": offset, "payload_size": len(payload),
                 "payload_crc32c": 0, "reserved": 0}
        for k, (off, fmt) in ENTRY.items():
            struct.pack_into("<" + fmt, buf, 256 + 32 * i + off, entry[k])
        buf[offset:offset + len(payload)] = payload
    for p in desc.get("patches", []):
        if p[0] == "header":
            off, fmt = HEADER[p[1]]
            struct.pack_into("<" + fmt, buf, off, p[2])
        elif p[0] == "entry":
            off, fmt = ENTRY[p[2]]
            struct.pack_into("<" + fmt, buf, 256 + 32 * p[1] + off, p[3])
        elif p[0] == "raw":
            buf[p[1]:p[1] + len(p[2])] = p[2]
    for i in range(n):
        offset, size = struct.unpack_from("<QQ", buf, 256 + 32 * i + 8)
        if offset + size <= len(buf):
            struct.pack_into("<I", buf, 256 + 32 * i + 24, crc32c(bytes(buf[offset:offset + size])))
    hashed = bytearray(buf)
    hashed[16:24] = bytes(8)
    hashed[48:52] = bytes(4)
    struct.pack_into("<Q", buf, 16, fnv1a64(hashed) ^ desc.get("hash_xor", 0))
    header = bytearray(buf[:256])
    header[48:52] = bytes(4)
    struct.pack_into("<I", buf, 48, crc32c(bytes(header)))
    for p in desc.get("after", []):
        buf[p[0]:p[0] + len(p[1])] = p[1]
    if "truncate" in desc:
        buf = buf[:desc["truncate"]]
    return bytes(buf), {"offsets": offsets, "sizes": sizes, "tables": c.tables, "pool": c.pool}


def record_offset(layout, name, index, field):
    """File offset of a record field."""
    width, fields = LAYOUTS[name]
    for f, off, _ in fields:
        if f == field:
            return layout["offsets"][name] + 32 + index * width + off
    raise KeyError(field)
