"""Verifier fixtures: valid compiled policy files of every version the verifier reads, and a
mutation table of files that differ from a valid one in one place, each with the exact fault
the verifier must report.

Usage: verify_cases.py OUTDIR
Writes OUTDIR/<name>.nvpc and OUTDIR/cases.tsv with one line per file: name, expected version
(0: the file's own), code, section name, record, field, offset, message; valid files have
code 0 and empty fault columns.
"""

import copy
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nvpc_compose import all_of, any_of, compose, leaf, record_offset  # noqa: E402

FILE_SIZE, HEADER_MAGIC, HEADER_VERSION, HEADER_RESERVED, HEADER_CRC, DIRECTORY = 1, 2, 3, 4, 5, 6
SECTION_CRC, CONTENT_HASH, TABLE_HEADER, RECORD_RANGE, STRING_REF, RECORD_CANONICAL, CROSS_REFERENCE = range(7, 14)


def base(version=5):
    """A policy of every table a version knows, in canonical form."""
    d = {
        "version": version,
        "apps": [{"app_id": 4096, "name": "Acme", "slug": "acme-sync", "category": "productivity"},
                 {"app_id": 4100, "name": "Acme Sync", "slug": "beta.chat", "category": "chat"}],
        "relabels": [
            {"name": "dns-to-acme", "priority": 10, "replaces": ["dns", "dnscrypt"], "flags": 1,
             "target": ("customer_app_id", 4096), "when": leaf("flow.dst_port", "eq", ("port", 53))},
            {"name": "quic-chat", "priority": 1, "replaces": ["quic"], "target": ("app_slug", "beta.chat")},
        ],
        "chains": [{"name": "main", "position": 0, "mode": 1}, {"name": "empty", "position": 5, "mode": 2},
                   {"name": "late", "position": 10, "mode": 1}],
        "rules": [
            {"name": "block-ads", "chain": 0, "position": 1, "action": 2,
             "when": any_of(leaf("flow.hostname", "suffix", ("hostname", "ads.example"), ("hostname", "track.example")),
                            all_of(leaf("flow.dst_ip", "cidr", ("ipv4_cidr", "10.0.0.0", 8)),
                                   leaf("flow.dst_port", "ge", ("port", 1024))))},
            {"name": "watch-chat", "chain": 0, "position": 2, "action": 1, "schedule": 1,
             "when": leaf("flow.app", "eq", ("customer_app_id", 4100), ("app_slug", "zoom"))},
            {"name": "lan", "chain": 2, "position": 0, "action": 1, "schedule": 2, "flags": 0,
             "starts_at": 1788458400, "expires_at": 1790000000,
             "when": leaf("flow.src_ip", "eq", ("ipv4_address", "192.168.1.10"), ("ipv6_address", "fe80::1"))},
        ],
        "schedules": [{"days": 0x3E, "start": 480, "end": 1020, "utc_offset": 60},
                      {"days": 0x41, "start": 0, "end": 1439, "utc_offset": -300}],
    }
    if version >= 4:
        d["shapers"] = [{"name": "video", "up": 0, "down": 512, "burst": 65536, "per": 3}]
        d["rules"].append({"name": "shape-udp", "chain": 2, "position": 3, "action": 3, "shaper": 1,
                           "when": leaf("flow.proto", "eq", ("protocol", 17))})
    if version >= 5:
        d["rules"].append({"name": "sni", "chain": 2, "position": 4, "action": 2,
                           "when": all_of(leaf("flow.inspection.sni", "domain", ("text", "example.org")),
                                          leaf("flow.subscriber_id", "eq", ("mac", "aa:bb:cc:dd:ee:ff")),
                                          leaf("flow.geo.as_number", "gt", ("u32", 64500)),
                                          leaf("flow.hostname", "eq", ("hostname", "")))})
    else:
        d["rules"].append({"name": "asn", "chain": 2, "position": 4, "action": 2,
                           "when": all_of(leaf("flow.subscriber_id", "eq", ("mac", "aa:bb:cc:dd:ee:ff")),
                                          leaf("flow.geo.db_build", "le", ("u32", 20260101)))})
    return d


def with_classifiers(d):
    d["classifiers"] = [{"name": "tier", "mode": 2, "values": [
        {"name": "gold", "when": leaf("flow.dst_port", "eq", ("port", 443))},
        {"name": "silver", "when": leaf("flow.geo.country_iso_code", "eq", ("text", "DE"))}]}]
    d["rules"].append({"name": "gold-only", "chain": 2, "position": 6, "action": 1,
                       "when": leaf("flow.classifier", "eq", ("classifier_value", 0))})
    return d


def with_category(d):
    d["rules"].append({"name": "no-games", "chain": 2, "position": 7, "action": 2,
                       "when": leaf("flow.app_category", "eq", ("category_slug", "games"))})
    return d


def with_maps(d):
    d["maps"] = [{"name": "blocklist", "file": "lists/block.txt", "key_kind": 1, "capacity": 4096}]
    d["rules"].append({"name": "listed", "chain": 2, "position": 8, "action": 2,
                       "when": leaf("flow.dst_ip", "map_has", ("map_ref", 0))})
    return d


def with_scores(d):
    d["scores"] = [{"name": "risk", "title": "Risk score", "scale": (1, 5), "window": 3600, "capacity": 1024,
                    "per_field": 9, "terms": [
                        {"name": "drops", "label": "Dropped flows", "measure": 1,
                         "when": leaf("flow.dst_port", "lt", ("port", 1024))},
                        {"name": "spread", "label": "Distinct hosts", "measure": 3, "distinct_field": 8,
                         "distinct_limit": 32, "when": leaf("flow.proto", "eq", ("protocol", 6))},
                        {"name": "bursts", "label": "Busy minutes", "measure": 2, "window": 60,
                         "when": leaf("flow.app_vendor", "eq", ("text", "Acme Corp"))}]}]
    return d


def v6():
    return with_classifiers(base(6))


def v7():
    return with_category(base(7))


def v8():
    return with_maps(with_category(with_classifiers(base(8))))


def v9():
    return with_scores(with_maps(with_category(with_classifiers(base(9)))))


def mut(d, *patches, **changes):
    d = copy.deepcopy(d)
    d.setdefault("patches", []).extend(patches)
    d.update(changes)
    return d


def edit(d, fn):
    d = copy.deepcopy(d)
    fn(d)
    return d


def leaves(n, field="flow.dst_port"):
    return [leaf(field, "eq", ("port", i + 1)) for i in range(n)]


def deep(levels):
    node = leaf("flow.dst_port", "eq", ("port", 1))
    for i in range(levels - 1):
        other = leaf("flow.dst_port", "eq", ("port", i + 2))
        node = all_of(node, other) if i % 2 == 0 else any_of(node, other)
    return node


def crc_of(data, entry):
    return struct.unpack_from("<I", data, 256 + 32 * entry + 24)[0]


# Where a fault points: a record field, a header or directory-entry field, a table header field,
# a pool reference field, or a fixed offset.
def rec(name, index, field, shown=None, delta=0):
    return lambda layout, data: (name, index, shown or field, record_offset(layout, name, index, field) + delta)


def hdr(field, offset):
    return lambda layout, data: ("HEADER", -1, field, offset)


def entry(i, field, offset):
    return lambda layout, data: ("DIRECTORY", i, field, 256 + 32 * i + offset)


def table(name, field, offset):
    return lambda layout, data: (name, -1, field, layout["offsets"][name] + offset)


def pool_ref(i, field):
    offsets = {"data_relative_offset": 0, "length": 4}
    return lambda layout, data: ("STRING_POOL", i, field, layout["offsets"]["STRING_POOL"] + 32 + 8 * i + offsets[field])


def swapped(pool, text):
    """The pool with `text` and the string after it in each other's place."""
    out = list(pool)
    i = out.index(text)
    out[i], out[i + 1] = out[i + 1], out[i]
    return out


def doubled(pool, text):
    out = list(pool)
    out.insert(out.index(text), text)
    return out


BASE, BASE_LAYOUT = compose(base())
BASE_POOL = BASE_LAYOUT["pool"]
POOL_PADDING = BASE_LAYOUT["offsets"]["STRING_POOL"] + BASE_LAYOUT["sizes"]["STRING_POOL"]
assert POOL_PADDING % 64 != 0

VALID = {
    "v3": base(3),
    "v5": base(5),
    "v6": v6(),
    "v7": v7(),
    "v7_without_classifiers": with_category(base(7)),
    "v8": v8(),
    "v9": v9(),
    "v9_without_optional": base(9),
    "unknown_section_skipped": mut(base(5), extra_sections=[(15, 0, bytearray(b"future data"))]),
    "relabel_longer_than_dns": edit(base(5), lambda d: d["relabels"][0].update(flags=0, replaces=["dnsx", "dnscrypt"])),
    "schedules_one_none_two": edit(base(5), lambda d: d["rules"][0].update(schedule=0)),
    "shaper_up_only": edit(base(5), lambda d: d["shapers"][0].update(up=64, down=0, per=128)),
    "score_ratings_rising": edit(v9(), lambda d: d["scores"][0].update(ratings=[1, 2, 3, 4, 5])),
}

# name: (description, expected version or 0, code, where, message). `where` and `message` may
# be functions of (layout, data).
CASES = {
    # Header.
    "length_255": (mut(base(), truncate=255), 0, FILE_SIZE, hdr("file_bytes", 12),
                   "file length is 255, expected 256..1048576"),
    "length_255_bad_magic": (mut(base(), truncate=255, after=[(0, b"NVPX")]), 0, HEADER_MAGIC, hdr("magic", 0),
                             "magic is not NVPC"),
    "v3_against_9": (base(3), 9, HEADER_VERSION, hdr("format_version", 4), "format_version is 3, expected 9"),
    "v10_read_as_2": (mut(base(), ("header", "format_version", 10)), 0, HEADER_VERSION, hdr("format_version", 4),
                      "format_version is 10, expected 2"),
    "header_bytes": (mut(base(), ("header", "header_bytes", 128)), 0, HEADER_VERSION, hdr("header_bytes", 6),
                     "header_bytes is 128, expected 256"),
    "header_flags": (mut(base(), ("header", "flags", 4)), 0, HEADER_RESERVED, hdr("flags", 8),
                     "flags is 0x4, expected zero"),
    "file_bytes": (mut(base(), ("header", "file_bytes", 64)), 0, FILE_SIZE, hdr("file_bytes", 12),
                   lambda layout, data: "file_bytes is 64, actual length is %d" % len(data)),
    "customer_first": (mut(base(), ("header", "customer_id_first", 4095)), 0, HEADER_VERSION,
                       hdr("customer_id_first", 32), "customer_id_first is 4095, expected 4096"),
    "customer_last": (mut(base(), ("header", "customer_id_last", 8192)), 0, HEADER_VERSION,
                      hdr("customer_id_last", 34), "customer_id_last is 8192, expected 8191"),
    "reserved_2c": (mut(base(), ("header", "reserved_2c", 1)), 0, HEADER_RESERVED, hdr("reserved_2c", 44),
                    "reserved_2c is nonzero"),
    "reserved_34": (mut(base(), ("raw", 100, b"\x01")), 0, HEADER_RESERVED, hdr("reserved_34", 100),
                    "reserved header byte is nonzero"),
    # A bad header CRC is found before a bad payload CRC: the header pass ends first.
    "header_crc_before_section_crc": (
        mut(base(), after=[(48, b"\x00\x00\x00\x00"), (BASE_LAYOUT["offsets"]["RULES"] + 40, b"\xff")]), 0,
        HEADER_CRC, hdr("header_crc32c", 48),
        "header_crc32c is 0x00000000, expected 0x%08x" % struct.unpack_from("<I", BASE, 48)[0]),

    # Directory.
    "section_count_7": (mut(base(), ("header", "section_count", 7)), 0, DIRECTORY, hdr("section_count", 36),
                        "section_count is 7, expected at least 8"),
    "entry_bytes": (mut(base(), ("header", "directory_entry_bytes", 16)), 0, DIRECTORY,
                    hdr("directory_entry_bytes", 38), "directory_entry_bytes is 16, expected 32"),
    "table_offset": (mut(base(), ("header", "section_table_offset", 512)), 0, DIRECTORY,
                     hdr("section_table_offset", 40), "section_table_offset is 512, expected 256"),
    "directory_beyond_file": (mut(base(), ("header", "section_count", 40000)), 0, DIRECTORY, hdr("section_count", 36),
                              "section directory exceeds the file"),
    "file_of_256_bytes": (mut(base(), ("header", "file_bytes", 256), truncate=256), 0, DIRECTORY,
                          hdr("section_count", 36), "section directory exceeds the file"),
    "directory_padding": (mut(base(), ("raw", 550, b"\x01")), 0, DIRECTORY,
                          lambda layout, data: ("DIRECTORY", -1, "padding", 550), "directory padding is nonzero"),
    "types_not_increasing": (mut(base(), extra_sections=[(15, 0, bytearray(b"a")), (15, 0, bytearray(b"b"))]), 0,
                             DIRECTORY, entry(10, "type", 0), "section types are not strictly increasing"),
    "known_flags": (mut(base(), ("entry", 2, "flags", 0)), 0, DIRECTORY, entry(2, "flags", 4),
                    "known section must carry only REQUIRED"),
    "shapers_in_v3": (mut(base(3), sections=list(range(1, 10))), 0, DIRECTORY, entry(8, "type", 0),
                      "SHAPERS section requires format_version 4"),
    "scores_in_v8": (mut(v8(), sections=list(range(1, 14))), 0, DIRECTORY, entry(12, "type", 0),
                     "SCORES section requires format_version 9"),
    "unknown_required": (mut(base(), extra_sections=[(15, 1, bytearray(b"future"))]), 0, DIRECTORY,
                         entry(9, "flags", 4), "unknown REQUIRED section is not supported"),
    "gap": (mut(base(), gap_after=5), 0, DIRECTORY, entry(5, "file_offset", 8),
            lambda layout, data: "file_offset is %d, expected %d" % (layout["offsets"]["CONDITIONS"],
                                                                     layout["offsets"]["CONDITIONS"] - 64)),
    "payload_beyond_file": (mut(base(), ("entry", 8, "payload_size", 1 << 40)), 0, DIRECTORY,
                            entry(8, "payload_size", 16), "payload range exceeds the file"),
    "trailing_bytes": (mut(base(), trailing=64), 0, DIRECTORY, hdr("file_bytes", 12),
                       "file does not end at the canonical aligned cursor"),
    "length_not_aligned": (mut(base(), trailing=10), 0, DIRECTORY, hdr("file_bytes", 12),
                           "file does not end at the canonical aligned cursor"),
    "section_crc": (mut(base(), after=[(256 + 32 * 4 + 24, b"\x00\x00\x00\x00")]), 0, SECTION_CRC,
                    lambda layout, data: ("RULES", -1, "payload_crc32c", 256 + 32 * 4 + 24),
                    "payload_crc32c is 0x00000000, expected 0x%08x" % crc_of(BASE, 4)),
    "section_padding": (mut(base(), ("raw", POOL_PADDING, b"\x01")), 0, DIRECTORY,
                        lambda layout, data: ("STRING_POOL", -1, "padding", POOL_PADDING), "section padding is nonzero"),
    "entry_reserved": (mut(base(), ("entry", 0, "reserved", 1)), 0, DIRECTORY, entry(0, "reserved", 28),
                       "reserved is nonzero"),
    "v8_without_maps": (mut(base(8), sections=list(range(1, 10))), 0, DIRECTORY, hdr("section_count", 36),
                        "required section MAPS is missing"),
    "scores_without_terms": (mut(v9(), sections=list(range(1, 14))), 0, DIRECTORY, hdr("section_count", 36),
                             "required section SCORE_TERMS is missing"),
    "classifiers_without_values": (mut(base(7), sections=list(range(1, 11))), 0, DIRECTORY, hdr("section_count", 36),
                                   "required section CLASSIFIER_VALUES is missing"),

    # Content hash: only the hash is wrong, although a record is bad too.
    "content_hash_only": (mut(base(), ("record", "RULES", 0, "condition_count", 0), hash_xor=1), 0, CONTENT_HASH,
                          hdr("content_fnv1a64", 16),
                          lambda layout, data: "content_fnv1a64 is 0x%016x, expected 0x%016x" % (
                              struct.unpack_from("<Q", data, 16)[0], struct.unpack_from("<Q", data, 16)[0] ^ 1)),

    # Pool and table headers.
    "pool_magic": (mut(base(), ("pool", "magic", b"NVPX")), 0, TABLE_HEADER, table("STRING_POOL", "magic", 0),
                   "magic is not NVP1"),
    "pool_data_offset": (mut(base(), ("pool", "data_offset", 0)), 0, TABLE_HEADER,
                         table("STRING_POOL", "data_offset", 20), "data_offset is not canonical"),
    "pool_data_bytes": (mut(base(), ("pool", "data_bytes", 0)), 0, TABLE_HEADER, table("STRING_POOL", "data_bytes", 24),
                        "data area does not exactly fill the section"),
    "table_magic": (mut(base(), ("table", "CHAINS", "magic", b"NVT2")), 0, TABLE_HEADER, table("CHAINS", "magic", 0),
                    "magic is not NVT1"),
    "record_bytes": (mut(base(), ("table", "RULES", "record_bytes", 40)), 0, TABLE_HEADER,
                     table("RULES", "record_bytes", 8), "record_bytes is not 48"),
    "rules_2049": (edit(base(), lambda d: d.update(rules=[
        {"name": "r%d" % i, "chain": 0, "position": i, "when": leaf("flow.dst_port", "eq", ("port", 1))}
        for i in range(2049)], schedules=[])), 0, RECORD_RANGE, table("RULES", "record_count", 12),
        "record_count exceeds 2048"),
    "scores_5": (edit(v9(), lambda d: d["scores"].extend(
        dict(copy.deepcopy(d["scores"][0]), name="risk%d" % i) for i in range(4))), 0, TABLE_HEADER,
        table("SCORES", "record_count", 12), "record_count is outside 1..4"),
    "records_bytes": (mut(base(), ("table", "VALUES", "records_bytes", 24)), 0, TABLE_HEADER,
                      table("VALUES", "records_bytes", 20), "records_bytes does not equal record_count * record_bytes"),
    "table_reserved": (mut(base(), ("table", "APPS", "reserved", 1)), 0, TABLE_HEADER, table("APPS", "reserved", 24),
                       "reserved is nonzero"),

    # Records.
    "app_id": (mut(base(), ("record", "APPS", 0, "app_id", 4095)), 0, RECORD_RANGE, rec("APPS", 0, "app_id"),
               "app_id is outside the customer range"),
    "relabel_priority": (mut(base(), ("record", "RELABELS", 0, "priority_i32", 40000)), 0, RECORD_RANGE,
                         rec("RELABELS", 0, "priority_i32"), "priority does not fit signed 16-bit"),
    "relabel_flag": (mut(base(), ("record", "RELABELS", 1, "flags", 2)), 0, RECORD_RANGE, rec("RELABELS", 1, "flags"),
                     "unknown relabel flag bit"),
    "chain_mode": (mut(base(), ("record", "CHAINS", 0, "mode", 3)), 0, RECORD_RANGE, rec("CHAINS", 0, "mode"),
                   "unknown chain mode"),
    "empty_chain_start": (mut(base(), ("record", "CHAINS", 1, "rule_start", 2)), 0, RECORD_RANGE,
                          rec("CHAINS", 1, "rule_start"), "empty range must start at zero"),
    "rule_condition_count": (mut(base(), ("record", "RULES", 3, "condition_count", 0)), 0, RECORD_RANGE,
                             rec("RULES", 3, "condition_count"), "rule condition_count is zero"),
    "shape_without_shaper": (mut(base(), ("record", "RULES", 0, "action", 3)), 0, RECORD_RANGE,
                             rec("RULES", 0, "shaper_index_plus1"), "a SHAPE rule must name a shaper"),
    "shaper_on_drop": (mut(base(), ("record", "RULES", 0, "shaper_index_plus1", 1)), 0, RECORD_RANGE,
                       rec("RULES", 0, "shaper_index_plus1"), "only a SHAPE rule may name a shaper"),
    "shape_in_v3": (mut(base(3), ("record", "RULES", 0, "action", 3)), 0, RECORD_RANGE, rec("RULES", 0, "action"),
                    "unknown rule action"),
    "rule_flag": (mut(base(), ("record", "RULES", 1, "flags", 3)), 0, RECORD_RANGE, rec("RULES", 1, "flags"),
                  "unknown rule flag bit"),
    "field_17_in_v5": (mut(base(), ("record", "CONDITIONS", 2, "field", 17)), 0, RECORD_RANGE,
                       rec("CONDITIONS", 2, "field"), "unknown field"),
    "operator_12_in_v7": (mut(v7(), ("record", "CONDITIONS", 2, "op", 12)), 0, RECORD_RANGE, rec("CONDITIONS", 2, "op"),
                          "unknown operator"),
    "branch_with_field": (mut(base(), ("record", "CONDITIONS", 1, "field", 8)), 0, RECORD_RANGE,
                          rec("CONDITIONS", 1, "field"), "branch field is nonzero"),
    "one_child": (mut(base(), ("record", "CONDITIONS", 3, "child_count", 1)), 0, RECORD_RANGE,
                  rec("CONDITIONS", 3, "child_count"), "branch has fewer than two children"),
    "leaf_without_values": (mut(base(), ("record", "CONDITIONS", 0, "value_count", 0)), 0, RECORD_RANGE,
                            rec("CONDITIONS", 0, "value_count"), "value_count is outside 1..1024"),
    "cidr_host_bits": (mut(base(), ("record", "VALUES", 8, "payload", b"\x0a\x00\x00\x01")), 0, RECORD_RANGE,
                       rec("VALUES", 8, "payload", "payload.masked_prefix"), "IPv4 CIDR has host bits set"),
    "cidr_prefix_33": (mut(base(), ("record", "VALUES", 8, "auxiliary", 33)), 0, RECORD_RANGE,
                       rec("VALUES", 8, "auxiliary", "auxiliary.prefix_length"), "IPv4 prefix length exceeds 32"),
    "protocol_256": (mut(base(), ("record", "VALUES", 14, "payload", struct.pack("<H", 256))), 0, RECORD_RANGE,
                     rec("VALUES", 14, "payload", "payload.iana_protocol"), "protocol exceeds 255"),
    "port_unused_byte": (mut(base(), ("record", "VALUES", 3, "payload", b"\x35\x00\x01")), 0, RECORD_RANGE,
                         rec("VALUES", 3, "payload", delta=2), "unused payload byte is nonzero"),
    "value_kind_13_in_v5": (mut(base(), ("record", "VALUES", 3, "kind", 13)), 0, RECORD_RANGE,
                            rec("VALUES", 3, "kind"), "unknown value kind"),
    "day_mask_bit_7": (mut(base(), ("record", "SCHEDULES", 0, "day_mask", 0x81)), 0, RECORD_RANGE,
                       rec("SCHEDULES", 0, "day_mask"), "day mask is empty or sets bit 7"),
    "start_1440": (mut(base(), ("record", "SCHEDULES", 1, "start_minutes", 1440)), 0, RECORD_RANGE,
                   rec("SCHEDULES", 1, "start_minutes"), "start_minutes exceeds 1439"),
    "utc_offset_90": (mut(base(), ("record", "SCHEDULES", 0, "utc_offset_minutes_i16", 90)), 0, RECORD_RANGE,
                      rec("SCHEDULES", 0, "utc_offset_minutes_i16"), "UTC offset is not an allowed whole hour"),
    "utc_offset_24h": (mut(base(), ("record", "SCHEDULES", 0, "utc_offset_minutes_i16", 1440)), 0, RECORD_RANGE,
                       rec("SCHEDULES", 0, "utc_offset_minutes_i16"), "UTC offset is not an allowed whole hour"),
    "shaper_unlimited": (mut(base(), ("record", "SHAPERS", 0, "down_kbit", 0)), 0, RECORD_RANGE,
                         rec("SHAPERS", 0, "up_kbit"), "shaper leaves both directions unlimited"),
    "shaper_63": (mut(base(), ("record", "SHAPERS", 0, "down_kbit", 63)), 0, RECORD_RANGE,
                  rec("SHAPERS", 0, "down_kbit"), "down_kbit is below 64"),
    "per_mask_129": (mut(base(), ("record", "SHAPERS", 0, "per_mask", 129)), 0, RECORD_RANGE,
                     rec("SHAPERS", 0, "per_mask"), "invalid per_mask"),
    "per_mask_4": (mut(base(), ("record", "SHAPERS", 0, "per_mask", 4)), 0, RECORD_RANGE,
                   rec("SHAPERS", 0, "per_mask"), "invalid per_mask"),
    "classifier_mode": (mut(v6(), ("record", "CLASSIFIERS", 0, "mode", 0)), 0, RECORD_RANGE,
                        rec("CLASSIFIERS", 0, "mode"), "unknown classifier mode"),
    "classifier_value_root": (mut(v6(), ("record", "CLASSIFIER_VALUES", 1, "condition_root", 0)), 0, RECORD_RANGE,
                              rec("CLASSIFIER_VALUES", 1, "condition_root"),
                              "condition_root does not equal condition_start"),
    "classifier_in_relabel": (edit(v6(), lambda d: d["relabels"][0].update(
        when=leaf("flow.classifier", "eq", ("classifier_value", 0)))), 0, RECORD_RANGE, rec("CONDITIONS", 0, "field"),
        "a classifier read is valid only in RULES conditions"),
    "classifier_field_app_values": (mut(v6(), ("record", "CONDITIONS", 6, "field", 17)), 0, RECORD_RANGE,
                                    rec("VALUES", 10, "kind"), "field 17 and value kind 13 occur only together"),
    "map_key_kind": (mut(v8(), ("record", "MAPS", 0, "key_kind", 4)), 0, RECORD_RANGE, rec("MAPS", 0, "key_kind"),
                     "unknown map key kind"),
    "map_capacity": (mut(v8(), ("record", "MAPS", 0, "capacity", 0)), 0, RECORD_RANGE, rec("MAPS", 0, "capacity"),
                     "map capacity is zero"),
    "score_scale": (mut(v9(), ("record", "SCORES", 0, "scale_min", 0)), 0, RECORD_RANGE, rec("SCORES", 0, "scale_min"),
                    "scale is outside 1 <= scale_min < scale_max <= 10"),
    "score_capacity": (mut(v9(), ("record", "SCORES", 0, "capacity", 300)), 0, RECORD_RANGE,
                       rec("SCORES", 0, "capacity"), "capacity is not a power of two in 256..65536"),
    "score_ratings": (mut(v9(), ("record", "SCORES", 0, "band_rating", [5, 4, 4, 2, 1, 0, 0, 0, 0, 0])), 0,
                      RECORD_RANGE, rec("SCORES", 0, "band_rating", delta=2),
                      "band ratings do not cover the scale in strictly monotonic order"),
    "score_cell": (edit(v9(), lambda d: d["scores"][0].update(terms=[
        {"name": "d%d" % i, "label": "Distinct", "measure": 3, "distinct_field": 8, "distinct_limit": 128,
         "when": leaf("flow.dst_port", "eq", ("port", 80))} for i in range(6)])), 0, RECORD_RANGE,
        rec("SCORES", 0, "term_start"), "score cell is 9216 bytes, maximum is 8192"),
    "term_windows": (edit(v9(), lambda d: d["scores"][0].update(window=604800) or
                          d["scores"][0]["terms"][2].update(window=60)), 0, RECORD_RANGE,
                     rec("SCORE_TERMS", 2, "window_seconds"),
                     "window_seconds does not divide the score window into 1..512 windows"),
    "term_weight": (mut(v9(), ("record", "SCORE_TERMS", 0, "weight", 0)), 0, RECORD_RANGE,
                    rec("SCORE_TERMS", 0, "weight"), "weight is zero"),

    # Strings.
    "string_id_zero": (mut(base(), ("record", "VALUES", 5, "payload", b"\x00\x00\x00\x00")), 0, STRING_REF,
                       rec("VALUES", 5, "payload", "payload.str_id"), "string reference is null or out of range"),
    "pool_not_dense": (mut(base(), ("pool_ref", 1, "data_relative_offset", 2)), 0, STRING_REF,
                       pool_ref(1, "data_relative_offset"), "string reference is not dense or is out of range"),
    "string_terminator": (mut(base(), ("pool_data", 0, b"x")), 0, STRING_REF, pool_ref(0, "length"),
                          "string is not followed by one zero byte"),
    "string_utf8": (mut(base(), ("pool_data", -2, b"\xff")), 0, STRING_REF, pool_ref(len(BASE_POOL) - 1, "length"),
                    "string is invalid UTF-8 or contains U+0000"),
    "prefix_after_longer": (mut(base(), pool_strings=swapped(BASE_POOL, "Acme")), 0, RECORD_CANONICAL,
                            pool_ref(BASE_POOL.index("Acme"), "data_relative_offset"),
                            "strings are not strictly bytewise sorted"),
    "pool_duplicate": (mut(base(), pool_strings=doubled(BASE_POOL, "lan")), 0, RECORD_CANONICAL,
                       pool_ref(BASE_POOL.index("lan"), "data_relative_offset"), "strings are not strictly bytewise sorted"),
    "unreferenced": (mut(base(), extra_strings=["zzz"]), 0, RECORD_CANONICAL,
                     pool_ref(len(BASE_POOL), "data_relative_offset"), "pooled string is not referenced"),
    "pool_slack": (mut(base(), pool_slack=1), 0, TABLE_HEADER, table("STRING_POOL", "data_bytes", 24),
                   "string references do not densely cover the data area"),
    "app_slug_upper": (edit(base(), lambda d: d["apps"][0].update(slug="Acme-sync")), 0, RECORD_CANONICAL,
                       rec("APPS", 0, "slug_str_id"), "string does not meet the field's canonical constraints"),
    "name_quote": (edit(base(), lambda d: d["chains"][1].update(name='em"pty')), 0, RECORD_CANONICAL,
                   rec("CHAINS", 1, "name_str_id"), "name does not meet canonical constraints"),
    "name_32_bytes": (edit(base(), lambda d: d["rules"][2].update(name="n" * 32)), 0, RECORD_CANONICAL,
                      rec("RULES", 2, "name_str_id"), "name does not meet canonical constraints"),
    "title_control": (edit(v9(), lambda d: d["scores"][0].update(title="Risk\tscore")), 0, RECORD_CANONICAL,
                      rec("SCORES", 0, "title_str_id"), "title or label does not meet canonical constraints"),
    "hostname_256": (edit(base(), lambda d: d["rules"][0].update(
        when=leaf("flow.hostname", "suffix", ("hostname", "h" * 256)))), 0, RECORD_CANONICAL,
        rec("VALUES", 6, "payload", "payload.str_id"), "value string length is invalid"),
    "empty_hostname_v3": (edit(base(3), lambda d: d["rules"][0].update(
        when=leaf("flow.hostname", "eq", ("hostname", "")))), 0, RECORD_CANONICAL,
        rec("VALUES", 6, "payload", "payload.str_id"), "value string length is invalid"),
    "map_name": (edit(v8(), lambda d: d["maps"][0].update(name="Block")), 0, RECORD_CANONICAL,
                 rec("MAPS", 0, "name_str_id"), "map name is not a lowercase identifier of 1..31 bytes"),
    "map_file_dotdot": (edit(v8(), lambda d: d["maps"][0].update(file="lists/../block.txt")), 0, RECORD_CANONICAL,
                        rec("MAPS", 0, "file_str_id"),
                        "map file is not a nonempty relative path without empty or .. segments"),
    "map_file_empty_segment": (edit(v8(), lambda d: d["maps"][0].update(file="lists//block.txt")), 0,
                               RECORD_CANONICAL, rec("MAPS", 0, "file_str_id"),
                               "map file is not a nonempty relative path without empty or .. segments"),
    "apps_unsorted": (edit(base(), lambda d: d["apps"].reverse()), 0, RECORD_CANONICAL, rec("APPS", 0, "app_id"),
                      "apps are not sorted by app_id"),
    "app_slug_twice": (edit(base(), lambda d: d["apps"][1].update(slug="acme-sync")), 0, RECORD_CANONICAL,
                       rec("APPS", 1, "slug_str_id"), "duplicate app slug"),
    "relabel_priority_order": (edit(base(), lambda d: d["relabels"][1].update(priority=11)), 0, RECORD_CANONICAL,
                               rec("RELABELS", 0, "priority_i32"), "relabels are not in descending priority order"),
    "relabel_name_order": (edit(base(), lambda d: d["relabels"][1].update(priority=10, name="a-first")), 0,
                           RECORD_CANONICAL, rec("RELABELS", 0, "name_str_id"),
                           "equal-priority relabels are not in name order"),
    "chain_position_twice": (edit(base(), lambda d: d["chains"][2].update(position=5)), 0, RECORD_CANONICAL,
                             rec("CHAINS", 2, "position_i32"), "duplicate chain position"),
    "rule_position_twice": (edit(base(), lambda d: d["rules"][1].update(position=1)), 0, RECORD_CANONICAL,
                            rec("RULES", 1, "position_i32"), "duplicate position within chain"),
    "rule_name_twice": (edit(base(), lambda d: d["rules"][3].update(name="lan")), 0, RECORD_CANONICAL,
                        rec("RULES", 3, "name_str_id"), "duplicate name"),
    "shapers_unsorted": (edit(base(), lambda d: d["shapers"].append({"name": "audio", "down": 128})), 0,
                         RECORD_CANONICAL, rec("SHAPERS", 0, "name_str_id"), "shapers are not sorted by name bytes"),
    "classifier_value_twice": (edit(v6(), lambda d: d["classifiers"][0]["values"][1].update(name="gold")), 0,
                               RECORD_CANONICAL, rec("CLASSIFIER_VALUES", 1, "name_str_id"),
                               "duplicate value name within one classifier"),
    "term_name_twice": (edit(v9(), lambda d: d["scores"][0]["terms"][2].update(name="drops")), 0, RECORD_CANONICAL,
                        rec("SCORE_TERMS", 2, "name_str_id"), "duplicate term name within one score"),
    "and_under_and": (edit(base(), lambda d: d["rules"][1].update(when=all_of(
        all_of(leaf("flow.dst_port", "eq", ("port", 1)), leaf("flow.dst_port", "eq", ("port", 2))),
        leaf("flow.dst_port", "eq", ("port", 3))))), 0, RECORD_CANONICAL, rec("CONDITIONS", 7, "kind"),
        "associative child was not flattened"),

    # Cross references.
    "condition_not_dense": (mut(base(), ("record", "RULES", 1, "condition_start", 7),
                                ("record", "RULES", 1, "condition_root", 7)), 0, CROSS_REFERENCE,
                            rec("RULES", 1, "condition_start"), "condition ranges are not a dense ownership partition"),
    "relabel_root": (mut(base(), ("record", "RELABELS", 0, "condition_root_plus1", 0)), 0, CROSS_REFERENCE,
                     rec("RELABELS", 0, "condition_root_plus1"), "condition root is not condition_start + 1"),
    "absent_condition_start": (mut(base(), ("record", "RELABELS", 1, "condition_start", 3)), 0, CROSS_REFERENCE,
                               rec("RELABELS", 1, "condition_start"), "absent condition has nonzero start"),
    "rule_root": (mut(base(), ("record", "RULES", 0, "condition_root", 2)), 0, CROSS_REFERENCE,
                  rec("RULES", 0, "condition_root"), "condition_root does not equal condition_start"),
    "conditions_unowned": (mut(base(), append={"CONDITIONS": [
        {"kind": 3, "field": 6, "op": 1, "value_start": 0, "value_count": 1}]}), 0, CROSS_REFERENCE,
        table("CONDITIONS", "record_count", 12), "condition records are not completely owned"),
    "replaced_not_dense": (mut(base(), ("record", "RELABELS", 1, "replaced_value_start", 5)), 0, CROSS_REFERENCE,
                           rec("RELABELS", 1, "replaced_value_start"), "value ranges are not a dense ownership partition"),
    "dns_without_flag": (mut(base(), ("record", "RELABELS", 0, "flags", 0)), 0, CROSS_REFERENCE,
                         rec("RELABELS", 0, "flags"), "a relabel replacing dns must set REPLACES_DNS"),
    "replaced_not_slug": (mut(base(), ("record", "VALUES", 1, "kind", 9)), 0, CROSS_REFERENCE, rec("VALUES", 1, "kind"),
                          "relabel replaced value is not APP_SLUG"),
    "replaced_twice": (edit(base(), lambda d: d["relabels"][1].update(replaces=["quic", "quic"])), 0, CROSS_REFERENCE,
                       rec("VALUES", 5, "payload", "payload.str_id"), "relabel replaced values contain a duplicate slug"),
    "target_kind": (edit(base(), lambda d: d["relabels"][1].update(target=("hostname", "chat.example"))), 0,
                    CROSS_REFERENCE, rec("VALUES", 5, "kind"), "relabel target is not APP_SLUG or CUSTOMER_APP_ID"),
    "leaf_values_not_dense": (mut(base(), ("record", "CONDITIONS", 2, "value_start", 7)), 0, CROSS_REFERENCE,
                              rec("CONDITIONS", 2, "value_start"), "leaf values are not densely owned"),
    "values_unowned": (mut(base(), append={"VALUES": [{"_value": ("port", 9)}]}), 0, CROSS_REFERENCE,
                       table("VALUES", "record_count", 12), "value records are not completely owned"),
    "rule_range_not_dense": (mut(base(), ("record", "CHAINS", 2, "rule_start", 3)), 0, CROSS_REFERENCE,
                             rec("CHAINS", 2, "rule_start"), "rule ranges are not a dense ownership partition"),
    "unknown_chain": (mut(base(), ("record", "RULES", 4, "chain_index", 3)), 0, CROSS_REFERENCE,
                      rec("RULES", 4, "chain_index"), "chain_index disagrees with owning chain range"),
    "not_breadth_first": (mut(base(), ("record", "CONDITIONS", 1, "first_child", 4)), 0, CROSS_REFERENCE,
                          rec("CONDITIONS", 1, "first_child"), "child range is not the canonical breadth-first allocation"),
    "leaves_33": (edit(base(), lambda d: d["rules"][1].update(when=any_of(*leaves(33)))), 0, RECORD_RANGE,
                  rec("CONDITIONS", 6, "kind"), "owner exceeds compiled leaf limit"),
    "depth_9": (edit(base(), lambda d: d["rules"][1].update(when=deep(9))), 0, RECORD_RANGE,
                rec("CONDITIONS", 6, "kind"), "owner exceeds compiled depth limit"),
    "operator_for_field": (mut(base(), ("record", "CONDITIONS", 2, "op", 10)), 0, CROSS_REFERENCE,
                           rec("CONDITIONS", 2, "op"), "operator is not allowed for field"),
    "comparison_two_values": (edit(base(), lambda d: d["rules"][1].update(
        when=leaf("flow.dst_port", "ge", ("port", 1), ("port", 2)))), 0, CROSS_REFERENCE,
        rec("CONDITIONS", 6, "value_count"), "comparison operator requires exactly one value"),
    "leaf_duplicate_value": (edit(base(), lambda d: d["rules"][1].update(
        when=leaf("flow.dst_port", "eq", ("port", 1), ("port", 1)))), 0, CROSS_REFERENCE,
        rec("VALUES", 11, "kind"), "leaf contains a duplicate value"),
    "empty_suffix": (edit(base(), lambda d: d["rules"][1].update(
        when=leaf("flow.hostname", "suffix", ("hostname", "")))), 0, RECORD_CANONICAL,
        rec("VALUES", 10, "payload", "payload.str_id"),
        "empty literal requires scalar EQ or NE"),
    "domain_dots": (edit(base(), lambda d: d["rules"][1].update(
        when=leaf("flow.inspection.sni", "domain", ("text", "..")))), 0, CROSS_REFERENCE,
        rec("VALUES", 10, "payload", "payload.str_id"), "DOMAIN literal is empty after removing trailing dots"),
    "kind_for_field": (edit(base(), lambda d: d["rules"][1].update(
        when=leaf("flow.dst_port", "eq", ("u32", 5)))), 0, CROSS_REFERENCE, rec("VALUES", 10, "kind"),
        "value kind is incompatible with field and operator"),
    "relabel_reads_app": (edit(base(), lambda d: d["relabels"][0].update(
        when=leaf("flow.app", "eq", ("app_slug", "zoom")))), 0, CROSS_REFERENCE, rec("CONDITIONS", 0, "field"),
        "relabel remainder field is not allowed"),
    "sni_rule_in_v3": (edit(base(3), lambda d: d["rules"][1].update(
        when=leaf("flow.inspection.sni", "eq", ("text", "a.example")))), 0, CROSS_REFERENCE,
        rec("CONDITIONS", 6, "field"), "policy rule field is not allowed"),
    "classifier_value_outside": (mut(v6(), ("record", "VALUES", 19, "payload", b"\x63")), 0, CROSS_REFERENCE,
                                 rec("VALUES", 19, "payload", "payload.classifier_value_index"),
                                 "classifier_value_index is outside CLASSIFIER_VALUES"),
    "two_classifiers": (edit(v6(), lambda d: d["classifiers"].append(
        {"name": "zone", "values": [{"name": "north", "when": leaf("flow.dst_port", "eq", ("port", 22))}]}) or
        d["rules"][-1].update(when=leaf("flow.classifier", "eq", ("classifier_value", 0), ("classifier_value", 2)))),
        0, CROSS_REFERENCE, rec("VALUES", 20, "payload", "payload.classifier_value_index"),
        "a classifier read names values of more than one classifier"),
    "map_index_outside": (mut(v8(), ("record", "VALUES", 21, "payload", b"\x05")), 0, CROSS_REFERENCE,
                          rec("VALUES", 21, "payload", "payload.map_index"), "map_index is outside MAPS"),
    "map_key_misfit": (mut(v8(), ("record", "MAPS", 0, "key_kind", 3)), 0, CROSS_REFERENCE,
                       rec("VALUES", 21, "payload", "payload.map_index"),
                       "the map's key kind does not fit the condition field"),
    "customer_app_unknown": (mut(base(), ("record", "VALUES", 2, "payload", struct.pack("<H", 5000))), 0,
                             CROSS_REFERENCE, rec("VALUES", 2, "payload", "payload.app_id"),
                             "customer app ID does not name an APPS record"),
    "shaper_outside": (mut(base(), ("record", "RULES", 3, "shaper_index_plus1", 2)), 0, CROSS_REFERENCE,
                       rec("RULES", 3, "shaper_index_plus1"), "shaper reference is out of range"),
    "classifier_owner": (mut(v6(), ("record", "CLASSIFIER_VALUES", 1, "classifier_index", 1)), 0, CROSS_REFERENCE,
                         rec("CLASSIFIER_VALUES", 1, "classifier_index"),
                         "classifier_index disagrees with the owning value range"),
    "map_unread": (edit(v8(), lambda d: d["maps"].append({"name": "spare", "file": "spare.txt"})), 0, CROSS_REFERENCE,
                   rec("MAPS", 1, "name_str_id"), "no condition reads this map"),
    "term_owner": (mut(v9(), ("record", "SCORE_TERMS", 1, "score_index", 1)), 0, CROSS_REFERENCE,
                   rec("SCORE_TERMS", 1, "score_index"), "score_index disagrees with the owning term range"),
    "schedules_two_one": (edit(base(), lambda d: (d["rules"][1].update(schedule=2), d["rules"][2].update(schedule=1))),
                          0, CROSS_REFERENCE, rec("RULES", 1, "schedule_index_plus1"),
                          "schedule reference is not its scheduled-rule ordinal"),
    "schedule_unused": (edit(base(), lambda d: d["schedules"].append({"days": 1})), 0, CROSS_REFERENCE,
                        table("SCHEDULES", "record_count", 12), "schedules are not referenced exactly once in rule order"),
}


def main(out):
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, desc in VALID.items():
        data, _ = compose(desc)
        open(os.path.join(out, name + ".nvpc"), "wb").write(data)
        lines.append([name, 0, 0, "", 0, "", 0, ""])
    for name, (desc, version, code, where, message) in CASES.items():
        data, layout = compose(desc)
        open(os.path.join(out, name + ".nvpc"), "wb").write(data)
        section, record, field, offset = where(layout, data)
        if callable(message):
            message = message(layout, data)
        lines.append([name, version, code, section, record, field, offset, message])
    with open(os.path.join(out, "cases.tsv"), "w") as f:
        for line in lines:
            f.write("\t".join(str(x) for x in line) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
