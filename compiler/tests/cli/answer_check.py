"""Checks one answer of nrc the way the programs that run it as a child process do.

Usage: answer_check.py KIND STATUS STDOUT_FILE STDERR_FILE

KIND is build, verify, compat or migrate. The answer passes when stdout is under 4 MiB,
stderr is empty on exit 0 and 1, and stdout is exactly one compact JSON document and a
newline: no duplicate key at any depth, no trailing data, and the members of every object
in the order the answer defines. Prints the first problem and exits 1 otherwise.
"""

import json
import sys

LIMIT = 4 << 20

DIAGNOSTIC = ["severity", "code", "file", "line", "column", "message"]
ORDERS = {
    "build": {
        (): ["report", "diagnostics", "artifact"],
        ("report",): ["revision", "source_bundle_id", "ceilings", "resolved_apps", "vendor_labels_overridden",
                      "notes", "warnings"],
        ("report", "ceilings"): ["max_chains", "max_rules", "max_conditions_per_rule", "max_condition_depth",
                                 "max_values_per_leaf", "max_relabels"],
        ("report", "resolved_apps", "*"): ["source_token", "id", "name", "slug", "category", "origin", "storage"],
        ("report", "vendor_labels_overridden", "*"): ["id", "name", "slug", "category", "relabels"],
        ("report", "notes", "*"): ["policy", "text"],
        ("report", "warnings", "*"): DIAGNOSTIC,
        ("diagnostics", "*"): DIAGNOSTIC,
    },
    "verify": {
        (): ["schema_version", "state", "fault", "identity"],
        ("fault",): ["code", "section_type", "offset"],
        ("identity",): ["binary_version", "build_identity", "format_version", "spec_sha256"],
    },
    "compat": {
        (): ["schema_version", "nvpc_format_version", "nvpc_default_writer_format_version", "nvpc_max_format_version",
             "nvpc_supported_format_versions", "language_version", "supported_source_versions"],
    },
    "migrate": {
        (): ["sources", "records"],
        ("sources", "*"): ["Name", "FromVersion", "ToVersion", "Changed", "Steps", "Data"],
    },
}
# Members that may be left out; every other member is required.
OPTIONAL = {"file", "line", "column"}


class Refused(Exception):
    pass


def pairs(items):
    keys = [k for k, _ in items]
    for k in keys:
        if keys.count(k) > 1:
            raise Refused("duplicate key %r" % k)
    return Ordered(items)


class Ordered(dict):
    def __init__(self, items):
        super().__init__(items)
        self.order = [k for k, _ in items]


def compact(text):
    in_string = False
    escaped = False
    for i, c in enumerate(text):
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in " \t\r\n":
            raise Refused("blank outside a string at byte %d" % i)


def check_order(value, path, orders):
    if isinstance(value, Ordered):
        expected = orders.get(path)
        if expected is None:
            raise Refused("unexpected object at %s" % "/".join(path))
        present = [k for k in expected if k in value.order]
        missing = [k for k in expected if k not in value.order and k not in OPTIONAL]
        if missing or present != value.order:
            raise Refused("members at /%s are %s, expected %s" % ("/".join(path), value.order, expected))
        for k in value.order:
            check_order(value[k], path + (k,), orders)
    elif isinstance(value, list):
        for item in value:
            check_order(item, path + ("*",), orders)


def check(kind, status, out, err):
    if len(out) >= LIMIT:
        raise Refused("stdout is %d bytes" % len(out))
    if status in (0, 1) and err:
        raise Refused("stderr on exit %d: %r" % (status, err[:200]))
    if not out.endswith(b"\n"):
        raise Refused("stdout does not end in a newline")
    text = out[:-1].decode("utf-8")
    if "\n" in text:
        raise Refused("more than one line")
    compact(text)
    decoder = json.JSONDecoder(object_pairs_hook=pairs)
    value, end = decoder.raw_decode(text)
    if end != len(text):
        raise Refused("trailing data after the document")
    check_order(value, (), ORDERS[kind])


def main():
    kind, status, out_path, err_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(out_path, "rb") as f:
        out = f.read()
    with open(err_path, "rb") as f:
        err = f.read()
    try:
        check(kind, status, out, err)
    except (Refused, ValueError, UnicodeDecodeError) as problem:
        print("%s answer refused: %s" % (kind, problem))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
