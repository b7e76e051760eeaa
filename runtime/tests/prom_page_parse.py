#!/usr/bin/env python3
"""Parses a Prometheus text page from stdin with prometheus_client and prints every sample as
'name{labels} value' (labels sorted, values as JSON strings), one per line, so a test can read values through an
independent parser. Exits 1 on a parse error."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

try:
    for family in text_string_to_metric_families(sys.stdin.read()):
        for sample in family.samples:
            labels = ",".join(f"{k}={json.dumps(v)}" for k, v in sorted(sample.labels.items()))
            print(f"{sample.name}{{{labels}}} {sample.value!r}")
except Exception as error:  # the parser raises plain ValueError and friends
    print(f"parse error: {error}", file=sys.stderr)
    sys.exit(1)
