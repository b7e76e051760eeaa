"""An independent reader of compiled policy files (.nvpc), for tests.

It checks the container (header, directory, canonical 64-byte placement with zero padding,
CRC-32C of every payload and of the header, the FNV-1a 64 content hash), the string pool and
the typed-table headers, and decodes every record field to JSON, strings resolved to their
text. It judges structure only; the rules between records are the verifier's.

Usage: nvpc_read.py FILE...   prints one JSON document per file, or the first problem and
                              exits 1.
"""

import ipaddress
import json
import struct
import sys

import crcmod.predefined

_crc32c = crcmod.predefined.mkPredefinedCrcFun("crc-32c")

# The iSCSI check values of RFC 3720 (B.4): the CRC must reproduce them before it is trusted.
assert _crc32c(bytes(32)) == 0x8A9136AA
assert _crc32c(b"\xff" * 32) == 0x62A8AB43
assert _crc32c(bytes(range(32))) == 0x46DD794E
assert _crc32c(bytes(range(31, -1, -1))) == 0x113FDB5C


class Refused(Exception):
    pass


def need(condition, what):
    if not condition:
        raise Refused(what)


SECTIONS = ["", "STRING_POOL", "APPS", "RELABELS", "CHAINS", "RULES", "CONDITIONS", "VALUES", "SCHEDULES",
            "SHAPERS", "CLASSIFIERS", "CLASSIFIER_VALUES", "MAPS", "SCORES", "SCORE_TERMS"]

# Record layouts: (width, [(name, struct format at its offset)]); fields lie back to back, "x"
# pads and names ending in _str resolve through the pool.
RECORDS = {
    "APPS": (16, "<HHIII", ["app_id", "flags", "name_str", "slug_str", "category_str"]),
    "RELABELS": (40, "<IiIIIIIIII", ["name_str", "priority_i32", "replaced_value_start", "replaced_value_count",
                                     "condition_start", "condition_count", "condition_root_plus1",
                                     "target_value_index", "flags", "reserved"]),
    "CHAINS": (24, "<IiB3sIII", ["name_str", "position_i32", "mode", "reserved_09", "rule_start", "rule_count",
                                 "reserved_20"]),
    "RULES": (48, "<IIiBBHIIIIQQ", ["name_str", "chain_index", "position_i32", "action", "flags",
                                    "shaper_index_plus1", "schedule_index_plus1", "condition_start",
                                    "condition_count", "condition_root", "expires_at", "starts_at"]),
    "CONDITIONS": (24, "<BBBBIIIII", ["kind", "field", "op", "flags", "first_child", "child_count", "value_start",
                                      "value_count", "reserved"]),
    "SCHEDULES": (16, "<BBHHhQ", ["day_mask", "reserved_01", "start_minutes", "end_minutes",
                                  "utc_offset_minutes_i16", "reserved_08"]),
    "SHAPERS": (32, "<IIIIBB14s", ["name_str", "up_kbit", "down_kbit", "burst_bytes", "per_mask", "flags",
                                   "reserved"]),
    "CLASSIFIERS": (16, "<IBBHII", ["name_str", "mode", "flags", "value_count", "value_start", "reserved"]),
    "CLASSIFIER_VALUES": (24, "<IIIIII", ["name_str", "classifier_index", "condition_start", "condition_count",
                                          "condition_root", "reserved"]),
    "MAPS": (16, "<IIB3sI", ["name_str", "file_str", "key_kind", "reserved", "capacity"]),
    "SCORES": (96, "<IIBBBBIIBBHIHH10I10B14s", None),
    "SCORE_TERMS": (48, "<IIIBBHIIIIIIQ", ["name_str", "label_str", "score_index", "measure", "distinct_field",
                                          "distinct_limit", "window_seconds", "weight", "max", "condition_start",
                                          "condition_count", "condition_root", "reserved"]),
}
SCORE_FIELDS = ["name_str", "title_str", "scale_min", "scale_max", "band_count", "eviction", "window_seconds",
                "capacity", "per_field", "per_key_type", "per_key_bytes", "term_start", "term_count", "reserved_30"]

VALUE_KINDS = [None, "app_slug", "customer_app_id", "ipv4_address", "ipv6_address", "ipv4_cidr", "ipv6_cidr", "port",
               "protocol", "hostname", "mac", "text", "u32", "classifier_value", "category_slug", "map_ref"]


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) % (1 << 64)
    return h


def read_pool(p):
    need(len(p) >= 32, "pool shorter than its header")
    magic, version, head, ref, flags, count, refs_at, data_at, data_len, reserved = struct.unpack_from("<4sHHHHIIIII", p)
    need((magic, version, head, ref, flags, refs_at, reserved) == (b"NVP1", 1, 32, 8, 0, 32, 0), "pool header")
    need(data_at == 32 + 8 * count and len(p) == data_at + data_len, "pool size")
    strings = []
    at = 0
    for i in range(count):
        off, length = struct.unpack_from("<II", p, 32 + 8 * i)
        need(off == at and off + length < data_len, "string %d placement" % i)
        raw = p[data_at + off:data_at + off + length]
        need(p[data_at + off + length] == 0 and b"\0" not in raw, "string %d terminator" % i)
        text = raw.decode("utf-8")  # strict: no overlong forms, surrogates or values above U+10FFFF
        need(not strings or raw > strings[-1].encode(), "string %d order" % i)
        strings.append(text)
        at += length + 1
    need(at == data_len, "string data coverage")
    return strings


def read_table(p, name):
    width, fmt, names = RECORDS[name] if name != "VALUES" else (24, None, None)
    need(len(p) >= 32, name + " shorter than its header")
    magic, version, head, record_bytes, flags, count, at, size, reserved = struct.unpack_from("<4sHHHHIIIQ", p)
    need((magic, version, head, flags, at, reserved) == (b"NVT1", 1, 32, 0, 32, 0), name + " header")
    need(record_bytes == width and size == count * width and len(p) == 32 + size, name + " size")
    return [p[32 + i * width:32 + (i + 1) * width] for i in range(count)]


def decode_value(r, text):
    kind, flags, reserved = struct.unpack_from("<BBH", r)
    payload, aux = r[4:20], struct.unpack_from("<I", r, 20)[0]
    name = VALUE_KINDS[kind] if kind < len(VALUE_KINDS) else kind
    out = {"kind": name}
    if flags or reserved:
        out.update(flags=flags, reserved_02=reserved)
    if name in ("app_slug", "hostname", "text", "category_slug"):
        out["value"] = text(struct.unpack_from("<I", payload)[0])
    elif name in ("customer_app_id", "port", "protocol"):
        out["value"] = struct.unpack_from("<H", payload)[0]
    elif name in ("u32", "classifier_value", "map_ref"):
        out["value"] = struct.unpack_from("<I", payload)[0]
    elif name == "ipv4_address":
        out["value"] = str(ipaddress.IPv4Address(payload[:4]))
    elif name == "ipv6_address":
        out["value"] = str(ipaddress.IPv6Address(payload))
    elif name == "ipv4_cidr":
        out["value"] = "%s/%d" % (ipaddress.IPv4Address(payload[:4]), aux & 0xFF)
    elif name == "ipv6_cidr":
        out["value"] = "%s/%d" % (ipaddress.IPv6Address(payload), aux & 0xFF)
    elif name == "mac":
        out["value"] = ":".join("%02x" % b for b in payload[:6])
    else:
        out["payload"] = payload.hex()
    return out


def decode_record(name, r, text):
    if name == "VALUES":
        return decode_value(r, text)
    width, fmt, names = RECORDS[name]
    values = struct.unpack(fmt, r)
    if name == "SCORES":
        fields = dict(zip(SCORE_FIELDS, values[:14]))
        fields["band_threshold"] = list(values[14:24])
        fields["band_rating"] = list(values[24:34])
        fields["reserved_82"] = values[34]
    else:
        fields = dict(zip(names, values))
    out = {}
    for key, value in fields.items():
        if key.endswith("_str"):
            out[key[:-4]] = text(value)
        elif isinstance(value, bytes):
            if any(value):
                out[key] = value.hex()
        elif key.startswith("reserved"):
            if value:
                out[key] = value
        else:
            out[key] = value
    return out


def read(data):
    n = len(data)
    need(256 <= n <= 1048576 and n % 64 == 0, "file length %d" % n)
    (magic, version, header_bytes, flags, file_bytes, content_hash, bundle, first, last, count, entry_bytes,
     table_at, reserved, header_crc) = struct.unpack_from("<4sHHIIQQHHHHIII", data)
    need(magic == b"NVPC" and 1 <= version <= 9 and header_bytes == 256 and flags == 0, "header")
    need(file_bytes == n and (first, last) == (4096, 8191), "header sizes")
    need(count >= 8 and entry_bytes == 32 and table_at == 256 and reserved == 0, "header directory fields")
    need(not any(data[52:256]), "reserved header bytes")
    header = bytearray(data[:256])
    header[48:52] = bytes(4)
    need(_crc32c(bytes(header)) == header_crc, "header_crc32c")
    hashed = bytearray(data)
    hashed[16:24] = bytes(8)
    hashed[48:52] = bytes(4)
    need(fnv1a64(hashed) == content_hash, "content_fnv1a64")

    directory_end = 256 + 32 * count
    cursor = (directory_end + 63) // 64 * 64
    need(cursor <= n and not any(data[directory_end:cursor]), "directory padding")
    sections = []
    payloads = {}
    previous = -1
    for i in range(count):
        kind, section_flags, at, size, crc, entry_reserved = struct.unpack_from("<IIQQII", data, 256 + 32 * i)
        need(kind > previous and entry_reserved == 0, "entry %d" % i)
        need(at == cursor and at + size <= n, "entry %d placement" % i)
        payload = data[at:at + size]
        need(_crc32c(payload) == crc, "entry %d payload_crc32c" % i)
        cursor = (at + size + 63) // 64 * 64
        need(cursor <= n and not any(data[at + size:cursor]), "entry %d padding" % i)
        name = SECTIONS[kind] if 0 < kind < len(SECTIONS) else "UNKNOWN"
        sections.append({"type": kind, "name": name, "flags": section_flags, "payload_size": size})
        if name != "UNKNOWN":
            payloads[name] = payload
        previous = kind
    need(cursor == n, "file end")

    strings = read_pool(payloads["STRING_POOL"])

    def text(string_id):
        if string_id == 0:
            return None
        need(string_id <= len(strings), "string id %d" % string_id)
        return strings[string_id - 1]

    out = {"format_version": version, "source_bundle_id": bundle, "sections": sections, "strings": strings}
    for name in SECTIONS[2:]:
        if name in payloads:
            out[name.lower()] = [decode_record(name, r, text) for r in read_table(payloads[name], name)]
    return out


def main(paths):
    for path in paths:
        try:
            print(json.dumps(read(open(path, "rb").read()), indent=1, sort_keys=True))
        except (Refused, UnicodeDecodeError) as e:
            print("%s: refused: %s" % (path, e), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
