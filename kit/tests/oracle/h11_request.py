#!/usr/bin/env python3
"""Parses the request bytes in argv[1] with h11's server side and prints what it saw as JSON:
method, target, header list (names as sent), body, and whether anything was left over."""
import json
import sys

import h11

data = open(sys.argv[1], "rb").read()
conn = h11.Connection(h11.SERVER)
conn.receive_data(data)
conn.receive_data(b"")
out = {"headers": [], "body": ""}
while True:
    event = conn.next_event()
    if isinstance(event, h11.Request):
        out["method"] = event.method.decode()
        out["target"] = event.target.decode()
        out["headers"] = [[n.decode(), v.decode()] for n, v in event.headers.raw_items()]
        out["http_version"] = event.http_version.decode()
    elif isinstance(event, h11.Data):
        out["body"] += event.data.decode()
    elif isinstance(event, h11.EndOfMessage):
        out["complete"] = True
        break
    elif event is h11.NEED_DATA or isinstance(event, h11.ConnectionClosed):
        break
print(json.dumps(out, sort_keys=True))
