#!/usr/bin/env python3
"""Hostile clients against a running service, and a good client meanwhile.

usage: attack.py PORT ATTACKERS SECONDS

For each pattern (first none, the anchor), ATTACKERS connections each send
the pattern's request and then neither read nor close. For SECONDS a good
client then loads the page again and again, each time on a new connection
as a browser's first visit does, and retries a 503 after 50 ms as a
browser's user would by reloading. A view's time runs from its first try to
its 200. Prints one line per pattern: views, 503s met, and the median, 99th
percentile and longest view in milliseconds.
"""
import socket
import sys
import time

port, attackers, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])


def hundred_ranges():
    return "bytes=" + ",".join(f"{i * 65536}-{i * 65536 + 65535}" for i in range(100))


import os
PATTERNS = [
    ("none", False, b""),
    ("pipelining non-reader", True, b"GET /go/quotes HTTP/1.1\r\nHost: x\r\n\r\n" * 500),
    ("body hoarder", False,
     b"POST /go/quotes HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + b"x" * 1000),
    ("multi-range non-reader", True,
     f"GET /go/static/big.bin HTTP/1.1\r\nHost: x\r\nRange: {hundred_ranges()}\r\n\r\n".encode()),
    ("header-field flood", False, b"GET /go/quotes HTTP/1.1\r\nHost: x\r\n" + b"a:\r\n" * 16000 + b"\r\n"),
    ("obs-fold", False,
     b"POST /go/quotes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n"),
]


def attacker(small_window, request):
    s = socket.socket()
    if small_window:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    try:
        s.send(request)  # what the socket takes; the rest is never sent
    except BlockingIOError:
        pass
    return s


def fetch():
    """One try: the status of GET /go/quotes on a new connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"GET /go/quotes HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else 0


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


print(f"{'pattern':24} {'views':>6} {'503s':>6} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8}")
for name, small_window, request in [p for p in PATTERNS if not os.environ.get("ONLY") or p[0] in os.environ["ONLY"].split(",")]:
    held = [attacker(small_window, request) for _ in range(attackers if request else 0)]
    views, refused, deadline = [], 0, time.monotonic() + seconds
    while time.monotonic() < deadline:
        start = time.monotonic()
        while True:
            status = fetch()
            if status != 503:
                break
            refused += 1
            time.sleep(0.05)
        if status != 200:
            sys.exit(f"{name}: the good client got {status}")
        views.append(1000 * (time.monotonic() - start))
    print(f"{name:24} {len(views):6d} {refused:6d} {percentile(views, 0.5):8.1f} "
          f"{percentile(views, 0.99):8.1f} {max(views):8.1f}", flush=True)
    for s in held:
        s.close()
    time.sleep(1)  # the service lets go of them before the next pattern
