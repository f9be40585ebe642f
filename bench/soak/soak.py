"""The rounds of bench/soak/run: see there. Runs from the repository root
(the service's KEL_HOME) with the Debian python3."""

import argparse
import collections
import http.client
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

SUBJECTS = [
    (re.compile(r"^Reminder: Quote SOAK-(\d+) Expires Soon$"), 1),
    (re.compile(r"^Follow-Up: Quote SOAK-(\d+) Expired$"), 2),
    (re.compile(r"^Final Reminder: Quote SOAK-(\d+) Closed$"), 3),
]
KINDS = {"FirstReminder": 1, "SecondReminder": 2, "ThirdReminder": 3}
OUTCOME = re.compile(r"^Error sending (\w+) for quote (\d+): (.*)$")
PATHS = ["/go/quotes", "/go/static/favicon.svg", "/go/pdf/sample.pdf"]
# The day offset of each new quote's validity, in turn: one for each rule.
OFFSETS = [7, -7, -60]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def say(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


class Service:
    """One service process; each start has its own output files."""

    def __init__(self, soak, name):
        self.soak, self.name, self.starts, self.proc = soak, name, 0, None
        self.port = free_port()
        self.statuses = []  # (why it was stopped, exit status)

    def start(self):
        self.starts += 1
        base = os.path.join(self.soak.work, f"{self.name}{self.starts}")
        self.out, self.err = base + ".out", base + ".err"
        env = {
            "PATH": "/usr/bin:/bin", "TZ": "UTC",
            "DB_HOST": "127.0.0.1", "DB_PORT": str(self.soak.db_port), "DB_USER": "kel_soak",
            "DB_PASSWORD": "soak-pw", "DB_NAME": "kel_soak", "PORT": str(self.port),
            "SMTP_HOST": "127.0.0.1", "SMTP_PORT": str(self.soak.peer_port), "SMTP_FROM": "quotes@kel.test",
            "KEL_HOME": os.getcwd(), "SHUTDOWN_GRACE_SECONDS": "60",
        }
        self.proc = subprocess.Popen([self.soak.server], env=env, stdout=open(self.out, "wb"),
                                     stderr=open(self.err, "wb"))
        say(f"{self.name} started (pid {self.proc.pid}, port {self.port})")

    def stop(self, why):
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = f"hung, killed ({self.proc.wait()})"
        self.statuses.append((why, status))
        say(f"{self.name} stopped by SIGTERM ({why}): status {status}")
        return status

    def files(self):
        return [(os.path.join(self.soak.work, f"{self.name}{i}.out"), os.path.join(self.soak.work, f"{self.name}{i}.err"))
                for i in range(1, self.starts + 1)]


class Soak:
    def __init__(self, a):
        self.a = a
        self.work, self.server, self.db_port = a.work, a.server, a.db_port
        self.peer_port = free_port()
        self.peer_log = os.path.join(self.work, "peer.log")
        self.peer_control = os.path.join(self.work, "peer.control")
        self.stop_load = threading.Event()
        self.stop_insert = threading.Event()
        self.next_quote = 1
        self.quotes = []  # (id, offset) committed
        self.insert_failures = 0
        self.answers = collections.Counter()
        self.lock = threading.Lock()

    # --- the database -----------------------------------------------------
    def mariadb(self, verb):
        d = os.path.join(self.work, "db")
        subprocess.run(["bash", "-c", f'source scripts/lib/mariadb.sh; mariadb_{verb} "$0" "$1"', d,
                        str(self.db_port)], check=True)

    def sql(self, text, db="kel_soak"):
        cmd = ["mariadb", "--no-defaults", "-h127.0.0.1", f"-P{self.db_port}", "-uroot", "-N", "-B",
               "--connect-timeout=3"]
        if db:
            cmd.append(db)
        return subprocess.run(cmd, input=text.encode(), check=True, capture_output=True,
                              timeout=30).stdout.decode().strip()

    def seed(self):
        self.sql("CREATE DATABASE kel_soak", db=None)
        with open("db/schema.sql") as f:
            self.sql(f.read())
        with open("db/grant.sql") as f:
            self.sql(f.read())
        self.sql("CREATE USER 'kel_soak'@'%' IDENTIFIED BY 'soak-pw'; GRANT kel_backoffice TO 'kel_soak'@'%';"
                 " SET DEFAULT ROLE kel_backoffice FOR 'kel_soak'@'%';"
                 " INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived)"
                 " SELECT seq, CONCAT('owner', seq), 'Owner', 'User', CONCAT('owner', seq, '@example.com'),"
                 " 'user', 1, 0 FROM seq_1_to_5;")
        for _ in range(30):
            self.add_quote()

    def add_quote(self):
        """One new quote, due today for one of the three rules; false when
        the database did not take it (it is tried again with the same id)."""
        q = self.next_quote
        offset = OFFSETS[q % len(OFFSETS)]
        try:
            self.sql(f"""
START TRANSACTION;
INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived)
VALUES ({1000 + q}, 'contact{q}', 'Customer {q}', 'Contact', 'customer{q}@example.com', 'contact', 1, 0);
INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id,
                       country_id, principle_id, status_id, comments, principle_code, gst, posted, archived)
VALUES ({q}, NOW(), 'SOAK-{q}', {1 + q % 5}, 1, 0, {1000 + q}, 1, 1, 1, 5, '', 0, 0, 0, 0);
INSERT INTO documents (id, type, created, user_id, doc_page_count, kel_reference, pdf_filename, pdf_created_at,
                       pdf_created_by_user_id, revision, email_sent_at, email_sent_by_user_id)
VALUES ({q}, 'quote', NOW(), {1 + q % 5}, 1, 'Q-{q}', 'q.pdf', NOW(), 1, 0, NOW(), 1);
INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until)
VALUES ({q}, {q}, CURRENT_DATE - INTERVAL 90 DAY, CURRENT_DATE + INTERVAL {offset} DAY);
COMMIT;""")
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            # Committed or not? Ask, once the server answers again.
            self.insert_failures += 1
            return False
        with self.lock:
            self.quotes.append((q, offset))
        self.next_quote += 1
        return True

    def inserter(self):
        while not self.stop_insert.wait(3):
            if not self.add_quote():
                try:
                    if self.sql(f"SELECT COUNT(*) FROM quotes WHERE document_id = {self.next_quote}") == "1":
                        with self.lock:
                            self.quotes.append((self.next_quote, OFFSETS[self.next_quote % len(OFFSETS)]))
                        self.next_quote += 1
                except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
                    pass

    def restart_database(self, n):
        say(f"MariaDB restart {n}: stopping")
        self.mariadb("stop")
        time.sleep(5)
        self.mariadb("start")
        say(f"MariaDB restart {n}: up again")

    # --- load on the page and the files -------------------------------------
    def loader(self, services, seed):
        rnd = random.Random(seed)
        while not self.stop_load.is_set():
            svc = rnd.choice(services)
            path = rnd.choice(PATHS)
            try:
                c = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=30)
                c.request("GET", path)
                r = c.getresponse()
                body = r.read()
                key = (path, r.status)
                if path.startswith("/go/pdf") and r.status == 200 and not body.startswith(b"%PDF"):
                    key = (path, "wrong body")
                c.close()
            except OSError as e:
                key = (path, type(e).__name__)
            with self.lock:
                self.answers[key] += 1
            time.sleep(0.02)

    # --- the run ----------------------------------------------------------
    def run(self):
        minutes = self.a.minutes
        span = minutes * 60
        self.mariadb("start")
        self.seed()
        peer = subprocess.Popen(["/usr/bin/python3", "bench/soak/peer.py", str(self.peer_port), self.peer_log,
                                 self.peer_control])
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.peer_port)).close()
                break
            except OSError:
                time.sleep(0.1)
        a, b = Service(self, "A"), Service(self, "B")
        a.start()
        time.sleep(7)  # the two processes' minutes do not line up
        b.start()
        threads = [threading.Thread(target=self.loader, args=([a, b], i)) for i in range(4)]
        threads.append(threading.Thread(target=self.inserter))
        for t in threads:
            t.start()
        t0 = time.monotonic()

        def at(fraction):
            left = t0 + fraction * span - time.monotonic()
            if left > 0:
                time.sleep(left)

        at(0.25)
        self.restart_database(1)
        at(0.5)
        rss_mid = rss_kib(a.proc.pid)
        say(f"A's RSS at the start of the second half: {rss_mid / 1024:.1f} MiB")
        alive_before = [a.proc.poll() is None, b.proc.poll() is None]
        b.stop("in the middle of the soak")
        b.start()
        at(0.7)
        self.restart_database(2)
        at(1.0)
        self.stop_insert.set()
        # The last stretch: the peer accepts everything, and each process
        # gets a whole run to send what refusals left.
        with open(self.peer_control, "w") as f:
            f.write("accept")
        say("inserts stopped, the peer accepts everything from now on; waiting for a last run of each process")
        time.sleep(75)
        rss_end = rss_kib(a.proc.pid)
        alive_after = [a.proc.poll() is None, b.proc.poll() is None]
        self.stop_load.set()
        for t in threads:
            t.join()
        a.stop("at the end")
        b.stop("at the end")
        peer.terminate()
        peer.wait()
        return self.report(a, b, rss_mid, rss_end, alive_before + alive_after)

    # --- the figures ------------------------------------------------------
    def report(self, a, b, rss_mid, rss_end, alive):
        accepted, dropped = collections.Counter(), set()
        with open(self.peer_log) as f:
            for line in f:
                m = json.loads(line)
                key = None
                for pattern, kind in SUBJECTS:
                    hit = pattern.match(m["subject"])
                    if hit:
                        key = (int(hit.group(1)), kind)
                if key is None:
                    raise SystemExit(f"the peer got a mail the soak did not expect: {m}")
                if m.get("dropped"):
                    dropped.add(key)
                else:
                    accepted[key] += 1
        rows = collections.Counter()
        for line in self.sql("SELECT quote_id, reminder_type FROM quote_reminders").splitlines():
            q, k = line.split()
            rows[(int(q), int(k))] += 1
        unknown, unrecorded, not_withdrawn, sent_lines = set(), set(), set(), 0
        crashes = []
        for out, err in a.files() + b.files():
            with open(out, errors="replace") as f:
                for line in f:
                    if " sent and recorded for quote " in line:
                        sent_lines += 1
                    m = OUTCOME.match(line.rstrip("\n"))
                    if not m:
                        continue
                    key = (int(m.group(2)), KINDS.get(m.group(1), 0))
                    if "the mail may not have gone" in m.group(3):
                        unknown.add(key)
                    elif "could not be withdrawn" in m.group(3):
                        not_withdrawn.add(key)
                    elif m.group(3).startswith("failed to record reminder"):
                        unrecorded.add(key)
            with open(err, errors="replace") as f:
                text = f.read()
            for sign in ("AddressSanitizer", "runtime error", "terminate called", "Segmentation", "Aborted"):
                if sign in text:
                    crashes.append(f"{err}: {sign}")

        results = []

        def line(ok, name, detail):
            results.append(ok)
            print(f"{'PASS' if ok else 'FAIL'}  {name}: {detail}")

        twice_mailed = [k for k, n in accepted.items() if n > 1]
        twice_recorded = [k for k, n in rows.items() if n > 1]
        print()
        line(not twice_mailed and not twice_recorded, "no duplicate",
             f"{sum(accepted.values())} mails accepted for {len(accepted)} quote kinds, {sum(rows.values())} records;"
             f" kinds mailed twice: {len(twice_mailed)} {twice_mailed[:5]}, recorded twice: {len(twice_recorded)}")
        mailed_unrecorded = sorted(set(accepted) - set(rows))
        recorded_unmailed = set(rows) - set(accepted)
        explained = {k for k in recorded_unmailed if k in unknown or k in not_withdrawn or k in unrecorded}
        unexplained = sorted(recorded_unmailed - explained)
        line(not mailed_unrecorded and not unexplained, "every accepted mail recorded, every record mailed",
             f"accepted but unrecorded: {len(mailed_unrecorded)} {mailed_unrecorded[:5]};"
             f" records without an accepted mail: {len(recorded_unmailed)}, of which"
             f" {len(recorded_unmailed & unknown)} with an outcome line saying the mail may not have gone"
             f" ({len(recorded_unmailed & dropped)} dropped by the peer after the data),"
             f" {len(recorded_unmailed & not_withdrawn)} refused with a record that could not be withdrawn,"
             f" {len(recorded_unmailed & unrecorded)} whose record's commit was reported failed;"
             f" unexplained: {len(unexplained)} {unexplained[:5]}")
        line(not crashes and all(alive), "no crash",
             f"processes alive at the checks: {alive}; signs of a crash in the logs: {crashes or 'none'}")
        statuses = a.statuses + b.statuses
        line(all(s == 0 for _, s in statuses), "status 0 on SIGTERM",
             "; ".join(f"{name} {why}: {s}" for name, why, s in
                       [("A", w, s) for w, s in a.statuses] + [("B", w, s) for w, s in b.statuses]))
        growth = (rss_end - rss_mid) / rss_mid if rss_mid else 0
        line(rss_end <= rss_mid * 1.10 + 2048, "memory flat",
             f"A's RSS {rss_mid / 1024:.1f} MiB at the start of the second half, {rss_end / 1024:.1f} MiB at the end"
             f" ({100 * growth:+.1f}%; allowed: 10% + 2 MiB)")
        with self.lock:
            due = {(q, {7: 1, -7: 2, -60: 3}[o]) for q, o in self.quotes}
        print()
        print(f"info  due quote kinds: {len(due)}; recorded by the end: {len(due & set(rows))};"
              f" \"sent and recorded\" lines: {sent_lines}; insert attempts that failed (database down): "
              f"{self.insert_failures}")
        print("info  answers: " + ", ".join(f"{p} {s}: {n}" for (p, s), n in sorted(self.answers.items(),
                                                                                    key=lambda x: str(x))))
        return 0 if all(results) else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--db-port", type=int, required=True)
    p.add_argument("--minutes", type=float, default=10)
    a = p.parse_args()
    if a.minutes <= 0:
        sys.exit("minutes must be positive")
    sys.exit(Soak(a).run())


if __name__ == "__main__":
    main()
