"""Answer pages of the live service, laid out byte for byte, for the test plug-in to answer with.

Every builder returns the whole NVLR page as bytes. `snapshot` cuts a sweep's rows into chunk
pages the way a module that honours the engine's byte budget would. `write_answer` stores a page
where the test plug-in reads it (NV_FIXTURE_DIR/<service>[.<call>], first line
"<status> <delay ms>"), and `read_calls` returns what the plug-in was asked, decoded enough to
tell the live calls apart.
"""

import os
import struct

VALIDATE, ATTACH, SWEEP, CHUNK, DETACH, LIST_FLOWS, FLOW_DETAIL = range(1, 8)

SERVICES = {
    VALIDATE: "live.validate",
    ATTACH: "live.attach",
    SWEEP: "live.sweep",
    CHUNK: "live.chunk",
    DETACH: "live.detach",
    LIST_FLOWS: "live.list_flows",
    FLOW_DETAIL: "live.flow_detail",
}

COLUMNS = [
    "download_bytes", "upload_bytes", "total_bytes", "download_packets", "upload_packets",
    "total_packets", "active_connections", "throughput", "server_network_average",
    "server_network_median", "server_network_p95", "server_network_maximum",
    "server_network_coverage", "client_network_average", "client_network_median",
    "client_network_p95", "client_network_maximum", "client_network_coverage",
    "server_data_average", "server_data_median", "server_data_p95", "server_data_maximum",
    "server_data_coverage", "score_1_lowest_rating", "score_2_lowest_rating",
    "score_3_lowest_rating", "score_4_lowest_rating", "score_1_lowered_flows",
    "score_2_lowered_flows", "score_3_lowered_flows", "score_4_lowered_flows",
]

# The byte budget and row limit the event stream asks each chunk for.
STREAM_BUDGET = 1048320
CHUNK_ROWS_MAX = 4000


def column_id(name):
    return COLUMNS.index(name) + 1


def is_count(column):
    return 1 <= column <= 7 or 24 <= column <= 31


def page(operation, status=0, payload=b""):
    """An answer page; a nonzero status carries no payload."""
    if status:
        payload = b""
    return b"NVLR" + struct.pack("<HBBII", 1, operation, status, len(payload), 0) + payload


def validate(session_id=1, status=0):
    return page(VALIDATE, status, struct.pack("<Q", session_id))


def attach(index=0, token=0x5EED, session_id=1, first_due_ms=0, status=0):
    return page(ATTACH, status, struct.pack("<IIQQQ", index, 0, token, session_id, first_due_ms))


def summary(download_bytes=0, upload_bytes=0, download_packets=0, upload_packets=0,
            active_connections=0, new_connections=0, traffic=True):
    return struct.pack("<6QB7x", download_bytes, upload_bytes, download_packets, upload_packets,
                       active_connections, new_connections, 1 if traffic else 0)


def sweep(snapshot_id, generation, columns, rows, total=None, next_due_ms=0, stamp=1,
          interval_ms=1000, dropped_ends=0, skipped_busy=0, warm_up=False, gap=False,
          truncated=False, matched=None, overall=None, status=0):
    """A sweep answer; columns are column ids (1..31) in cell order."""
    total = rows if total is None else total
    flags = (1 if warm_up else 0) | (2 if gap else 0) | (4 if truncated else 0)
    body = struct.pack("<QQQQQQIIIBBBB", snapshot_id, generation, stamp, next_due_ms, interval_ms,
                       dropped_ends, skipped_busy, total, rows, flags, 0, len(columns), 0)
    body += bytes(columns) + bytes(32 - len(columns))
    body += matched if matched is not None else summary(1000, 200, 10, 5, 3, 1)
    body += overall if overall is not None else summary(5000, 900, 40, 20, 9, 2)
    return page(SWEEP, status, body)


def sweep_error(snapshot_id, generation, error, stamp=1, next_due_ms=0):
    """A sweep that failed with sweep error 1..3."""
    body = struct.pack("<QQQQ", snapshot_id, generation, stamp, next_due_ms) + bytes(28)
    body += bytes([3, error]) + bytes(146)
    return page(SWEEP, 0, body)


def cell(column, value):
    """One cell: None is empty; ints go to count columns, floats to value columns."""
    if value is None:
        return struct.pack("<BB8x", column, 0)
    if is_count(column):
        return struct.pack("<BBQ", column, 1, value)
    return struct.pack("<BBd", column, 2, float(value))


def row(key, columns, values):
    key = key.encode() if isinstance(key, str) else key
    return struct.pack("<H", len(key)) + key + b"".join(cell(c, v) for c, v in zip(columns, values))


def row_size(key, cells):
    """The upper bound of a row's JSON rendering that chunks are sized by."""
    key = key.encode() if isinstance(key, str) else key
    return 64 + 6 * len(key) + 96 * cells


def chunk(snapshot_id, first_row, snapshot_rows, columns, rows, status=0):
    """A chunk answer; rows are (key, values) pairs."""
    body = b"".join(row(k, columns, v) for k, v in rows)
    encoded = sum(row_size(k, len(columns)) for k, _ in rows)
    head = struct.pack("<QIIIIB7x", snapshot_id, first_row, len(rows), snapshot_rows, encoded,
                       len(columns) if snapshot_rows else 0)
    return page(CHUNK, status, head + body)


def detach(status=0):
    return page(DETACH, status)


def list_flows(session_id, items, total=None, skipped_busy=0, more=False, gap=False, status=0):
    """items: (instance id, flow id) pairs with increasing instance ids."""
    total = len(items) if total is None else total
    after = items[-1][0] if more and items else 0
    flags = (1 if more else 0) | (2 if gap else 0)
    body = struct.pack("<QQIIIBBH", session_id, after, total, skipped_busy, len(items), flags, 1, 0)
    body += b"".join(struct.pack("<QII", i, f, 0) for i, f in items)
    return page(LIST_FLOWS, status, body)


def flow_detail(text, tag=1, status=0):
    data = text.encode() if isinstance(text, str) else text
    return page(FLOW_DETAIL, status, struct.pack("<QIB3x", tag, len(data), 2) + data)


def snapshot_rows(count, columns, key="row"):
    """count rows with distinct keys and a plausible value in every cell."""
    rows = []
    for i in range(count):
        values = [i * 1000 + c if is_count(c) else (i + 1) / (c + 2) for c in columns]
        rows.append((f"{key}-{i:05d}", values))
    return rows


def snapshot(snapshot_id, generation, columns, rows, budget=STREAM_BUDGET, **sweep_args):
    """A sweep page and the chunk pages of its rows, each within budget and CHUNK_ROWS_MAX (none
    for a snapshot without rows, whose chunks the stream never asks for)."""
    pages, start = [], 0
    while start < len(rows):
        end, size = start, 0
        while end < len(rows) and end - start < CHUNK_ROWS_MAX:
            grow = row_size(rows[end][0], len(columns))
            if size + grow > budget:
                break
            size += grow
            end += 1
        assert end > start, "a row larger than the budget"
        pages.append(chunk(snapshot_id, start, len(rows), columns, rows[start:end]))
        start = end
    return sweep(snapshot_id, generation, columns, len(rows), **sweep_args), pages


def write_answer(directory, service, answer, call=None, delay_ms=0, status=None):
    """Stores an answer for the test plug-in: for every call of service, or only call number call
    (from 1). The status word defaults to the page's own status byte."""
    if status is None:
        status = answer[7] if len(answer) > 7 else 0
    name = service if call is None else f"{service}.{call}"
    with open(os.path.join(directory, name), "wb") as out:
        out.write(f"{status} {delay_ms}\n".encode() + answer)


def write_snapshots(directory, snapshots, first_sweep_call=1, first_chunk_call=1):
    """Scripts consecutive sweeps: snapshots are (sweep page, chunk pages) pairs as `snapshot`
    returns them, answered to the sweep calls from first_sweep_call on and to the chunk calls
    that follow each sweep. Returns the next sweep and chunk call numbers."""
    sweep_call, chunk_call = first_sweep_call, first_chunk_call
    for sweep_page, chunk_pages in snapshots:
        write_answer(directory, SERVICES[SWEEP], sweep_page, call=sweep_call)
        sweep_call += 1
        for chunk_page in chunk_pages:
            write_answer(directory, SERVICES[CHUNK], chunk_page, call=chunk_call)
            chunk_call += 1
    return sweep_call, chunk_call


def read_calls(directory):
    """Every call the plug-in received, in order: (service, request bytes)."""
    path = os.path.join(directory, "calls.log")
    if not os.path.exists(path):
        return []
    calls = []
    with open(path) as log:
        for line in log:
            service, length, *rest = line.split()
            data = bytes.fromhex(rest[0]) if rest else b""
            assert len(data) == int(length), line
            calls.append((service, data))
    return calls


def request_fields(data):
    """The stream fields of an NVLQ request: operation, flag, and for sweep, chunk and detach the
    attachment index and token (chunk also the first row, snapshot id, row limit and budget)."""
    assert data[:4] == b"NVLQ", data[:8]
    version, operation, flag = struct.unpack_from("<HBB", data, 4)
    fields = {"operation": operation, "flag": flag}
    if operation in (SWEEP, DETACH):
        fields["index"], _, fields["token"] = struct.unpack_from("<IIQ", data, 8)
    elif operation == CHUNK:
        (fields["index"], fields["first_row"], fields["token"], fields["snapshot_id"],
         fields["max_rows"], _, fields["budget"]) = struct.unpack_from("<IIQQHHI", data, 8)
    elif operation == ATTACH:
        fields["generation"], fields["index"], _, fields["token"] = struct.unpack_from("<QIIQ", data, 8)
    elif operation == LIST_FLOWS:
        fields["session_id"], fields["after_instance_id"] = struct.unpack_from("<QQ", data, 8)
    elif operation == FLOW_DETAIL:
        fields["session_id"], fields["instance_id"] = struct.unpack_from("<QQ", data, 8)
    return fields
