#!/usr/bin/env python3
"""The clients of bench/cluster/failover, and its verdicts.

  failover.py load --lb PORT --health PORT --static PATH --dir DIR [--clients N] [--max-seconds S]
      N clients in parallel request GET /go/quotes and the static file in turn
      through nginx on PORT, each on a keep-alive connection of its own, until
      DIR/stop appears (or S seconds, so that it always ends); one more samples
      GET /go/health straight at the instance on --health once a second.
      Every request goes to DIR/requests.tsv, every sample to DIR/health.tsv.
  failover.py report --dir DIR [--grace S]
      reads those and DIR/events.tsv (the script's "<time> <event>" lines) and
      prints the figures and one PASS/FAIL line per claim; exits 1 if one fails.
"""
import argparse
import http.client
import os
import sys
import threading
import time

TIMEOUT = 60.0  # above nginx's 40 s read time-out, so that a hang shows as one


def get(conn, path):
    """(status, connection to use next): status is an int, or the error's name."""
    try:
        if conn is None:
            conn = http.client.HTTPConnection(*conn_target, timeout=TIMEOUT)
        conn.request("GET", path)
        resp = conn.getresponse()
        resp.read()
        if resp.will_close:
            conn.close()
            conn = None
        return resp.status, conn
    except (OSError, http.client.HTTPException) as e:
        if conn is not None:
            conn.close()
        return type(e).__name__, None


def client(paths, out, lock, stop_at, stop_file):
    conn = None
    i = 0
    while time.time() < stop_at and not os.path.exists(stop_file):
        path = paths[i % len(paths)]
        i += 1
        start = time.time()
        status, conn = get(conn, path)
        end = time.time()
        with lock:
            out.write(f"{start:.3f}\t{end:.3f}\t{path}\t{status}\n")
        # A steady stream, not a flood: the machine also runs three database
        # servers, two instances and nginx.
        time.sleep(0.01)


def sampler(port, out, stop_at, stop_file):
    while time.time() < stop_at and not os.path.exists(stop_file):
        start = time.time()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/go/health")
            status = conn.getresponse().status
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            status = type(e).__name__
        out.write(f"{start:.3f}\t{time.time():.3f}\t{status}\n")
        out.flush()
        time.sleep(max(0.0, start + 1.0 - time.time()))


def load(a):
    global conn_target
    conn_target = ("127.0.0.1", a.lb)
    stop_at = time.time() + a.max_seconds
    stop_file = os.path.join(a.dir, "stop")
    lock = threading.Lock()
    with open(os.path.join(a.dir, "requests.tsv"), "w") as req, open(os.path.join(a.dir, "health.tsv"), "w") as hl:
        paths = ["/go/quotes", a.static]
        threads = [threading.Thread(target=client, args=(paths[k % 2:] + paths[:k % 2], req, lock, stop_at, stop_file))
                   for k in range(a.clients)]
        threads.append(threading.Thread(target=sampler, args=(a.health, hl, stop_at, stop_file)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()


def rows(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def report(a):
    events = {}
    for t, name in (line.split(None, 1) for line in open(os.path.join(a.dir, "events.tsv")) if line.strip()):
        events[name.strip()] = float(t)
    reqs = [(float(s), float(e), p, st) for s, e, p, st in rows(os.path.join(a.dir, "requests.tsv"))]
    health = [(float(s), float(e), st) for s, e, st in rows(os.path.join(a.dir, "health.tsv"))]
    t0 = min(r[0] for r in reqs)
    kills = [events["node 2 killed"], events["instance 2 killed"]]

    def rel(t):
        return f"{t - t0:6.1f}s"

    print("timeline (seconds from the first request):")
    for name, t in sorted(events.items(), key=lambda kv: kv[1]):
        print(f"  {rel(t)}  {name}")

    def excused(r):
        # A request that overlaps the first seconds after a kill may fail.
        return any(r[1] >= k and r[0] < k + a.grace for k in kills)

    ok = True

    def verdict(passed, text):
        nonlocal ok
        ok = ok and passed
        print(f"{'PASS' if passed else 'FAIL'}  {text}")

    print()
    print(f"{'':28}{'requests':>10}{'failed':>8}{'failed later':>14}{'slowest':>10}")
    late_failures = []
    for label, pick in (("page /go/quotes", lambda p: p == "/go/quotes"),
                        ("file " + a.static_label, lambda p: p != "/go/quotes"),
                        ("all", lambda p: True)):
        sel = [r for r in reqs if pick(r[2])]
        failed = [r for r in sel if r[3] != "200"]
        late = [r for r in failed if not excused(r)]
        if label == "all":
            late_failures = late
        slowest = max((r[1] - r[0] for r in sel), default=0)
        print(f"  {label:26}{len(sel):>10}{len(failed):>8}{len(late):>14}{slowest:>9.2f}s")
    failed_all = [r for r in reqs if r[3] != "200"]
    if failed_all:
        kinds = {}
        for r in failed_all:
            kinds[(r[2], r[3])] = kinds.get((r[2], r[3]), 0) + 1
        print("  failures by path and status: " +
              ", ".join(f"{p} {st}: {n}" for (p, st), n in sorted(kinds.items())))
    for r in late_failures[:10]:
        print(f"  late failure: started {rel(r[0])}, took {r[1] - r[0]:.2f}s, {r[2]} -> {r[3]}")

    verdict(len(reqs) > 0 and not late_failures,
            f"no failed request through nginx outside the first {a.grace:g} s after each kill "
            f"({len(late_failures)} of {len(reqs)})")

    def samples(lo, hi):
        return [h for h in health if lo <= h[0] < hi]

    down = samples(events["node 2 killed"], events["node 2 restarting"])
    down_bad = [h for h in down if h[2] != "503"]
    print(f"  instance 2's /go/health while node 2 was down: {len(down)} samples, "
          + ", ".join(f"{st}: {sum(1 for h in down if h[2] == st)}" for st in sorted({h[2] for h in down})))
    verdict(len(down) > 0 and not down_bad,
            "instance 2's /go/health is 503 every second while node 2 is down")

    back = events["node 2 back"]
    # From the restart on: the script sees Synced a little after the node is,
    # so a 200 may come before "node 2 back" (a negative delay below).
    after = samples(events["node 2 restarting"], events["instance 2 killed"])
    first_ok = next((h for h in after if h[2] == "200"), None)
    during = samples(events["node 2 restarting"], back)
    print(f"  while node 2 rejoined ({back - events['node 2 restarting']:.1f} s): "
          + ", ".join(f"{st}: {sum(1 for h in during if h[2] == st)}" for st in sorted({h[2] for h in during})))
    if first_ok is None:
        print(f"  no 200 from instance 2's /go/health in the {len(after)} samples after node 2 was restarted")
    else:
        print(f"  first 200 {first_ok[1] - back:.1f} s after node 2 was back (Synced); "
              f"non-200 samples after it: {sum(1 for h in after if h[0] > first_ok[0] and h[2] != '200')}")
    verdict(first_ok is not None and first_ok[1] - back <= 30,
            "instance 2's /go/health is 200 within 30 s after node 2 is back")

    restarted = events["instance 2 started"]
    up = next((h for h in health if h[0] >= restarted and h[2] == "200"), None)
    print(f"  after instance 2 was started again: first 200 from its /go/health "
          + (f"{up[1] - restarted:.1f} s later" if up else "never"))
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    lp = sub.add_parser("load")
    lp.add_argument("--lb", type=int, required=True)
    lp.add_argument("--health", type=int, required=True)
    lp.add_argument("--static", required=True)
    lp.add_argument("--dir", required=True)
    lp.add_argument("--clients", type=int, default=4)
    lp.add_argument("--max-seconds", type=float, default=300)
    rp = sub.add_parser("report")
    rp.add_argument("--dir", required=True)
    rp.add_argument("--grace", type=float, default=3.0)
    rp.add_argument("--static-label", default="")
    a = ap.parse_args()
    if a.cmd == "load":
        load(a)
    else:
        a.static = a.static_label
        sys.exit(report(a))


conn_target = None
if __name__ == "__main__":
    main()
