"""The rounds of bench/reminders/run: the service against smtp-source on one
smtp-sink and against the limit of the same sequential work (smtp-source's
time plus reminder_db_anchor's bare database sequence), in alternating
order, and the figures. Run from the repository
root, which the service needs for its templates; bench/reminders/run starts
MariaDB and the sink and passes their ports and process ids."""

import argparse
import glob
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import time

RUNNING = b"Running DailyQuoteExpirationCheck..."
SENT = b"FirstReminder sent and recorded for quote "
FROM = "quotes@kel.test"
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu(pid):
    """Processor seconds a process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def busy_share():
    """The share of all cores that something kept busy over two seconds."""

    def read():
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:9]]
        return v[0] + v[1] + v[2] + v[5] + v[6] + v[7], sum(v)

    b0, t0 = read()
    time.sleep(2)
    b1, t1 = read()
    return 100 * (b1 - b0) / (t1 - t0)


class Bench:
    def __init__(self, a):
        self.a = a

    def sql(self, text, db=None):
        cmd = ["mariadb", "--no-defaults", "-h127.0.0.1", f"-P{self.a.db_port}", "-uroot", "-N", "-B"]
        if db:
            cmd.append(db)
        return subprocess.run(cmd, input=text.encode(), check=True, capture_output=True).stdout.decode().strip()

    def fresh_database(self, name, count):
        """A new schema with `count` quotes due for their first reminder today:
        valid for 7 more days, enquiry status 5, one contact with an address each."""
        self.sql(f"DROP DATABASE IF EXISTS {name}; CREATE DATABASE {name}")
        with open("db/schema.sql") as f:
            self.sql(f.read(), name)
        self.sql(
            f"""
INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived)
SELECT seq, CONCAT('owner', seq), 'Owner', 'User', CONCAT('owner', seq, '@example.com'), 'user', 1, 0
FROM seq_1_to_5;
INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived)
SELECT 1000 + seq, CONCAT('contact', seq), CONCAT('Customer ', seq), 'Contact',
       CONCAT('customer', seq, '@example.com'), 'contact', 1, 0
FROM seq_1_to_{count};
INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id,
                       country_id, principle_id, status_id, comments, principle_code, gst, posted, archived)
SELECT seq, NOW(), CONCAT('ENQ-', 10000 + seq), 1 + seq % 5, 1, 0, 1000 + seq, 1, 1, 1, 5, '', 0, 0, 0, 0
FROM seq_1_to_{count};
INSERT INTO documents (id, type, created, user_id, doc_page_count, kel_reference, pdf_filename, pdf_created_at,
                       pdf_created_by_user_id, revision, email_sent_at, email_sent_by_user_id)
SELECT seq, 'quote', NOW(), 1 + seq % 5, 1, CONCAT('Q-', seq), 'q.pdf', NOW(), 1, 0, NOW(), 1
FROM seq_1_to_{count};
INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until)
SELECT seq, seq, CURRENT_DATE - INTERVAL 30 DAY, CURRENT_DATE + INTERVAL 7 DAY
FROM seq_1_to_{count};
""",
            name,
        )

    def service(self, name, count, sink_port):
        """Starts the service on database `name`; returns the seconds from the
        start and from the run's first line to the count-th sent line, and the
        processor seconds of the service and of MariaDB over the run."""
        env = {
            "PATH": "/usr/bin:/bin",
            "TZ": "UTC",
            "DB_HOST": "127.0.0.1",
            "DB_PORT": str(self.a.db_port),
            "DB_USER": "root",
            "DB_PASSWORD": "",
            "DB_NAME": name,
            "PORT": str(free_port()),
            "SMTP_HOST": "127.0.0.1",
            "SMTP_PORT": str(sink_port),
            "SMTP_FROM": FROM,
        }
        err = open(os.path.join(self.a.work, "server.err"), "wb")
        db0 = cpu(self.a.db_pid)
        start = time.monotonic()
        proc = subprocess.Popen([self.a.server], env=env, stdout=subprocess.PIPE, stderr=err)
        running = None
        sent = 0
        try:
            for line in proc.stdout:
                if line.startswith(RUNNING):
                    if running is None:
                        running = time.monotonic()
                elif line.startswith(SENT):
                    sent += 1
                    if sent == count:
                        end = time.monotonic()
                        own = cpu(proc.pid)
                        db = cpu(self.a.db_pid) - db0
                        break
                else:
                    raise SystemExit(f"the service printed: {line.decode().rstrip()}")
            else:
                raise SystemExit(f"the service ended after {sent} reminders; its log:\n{open(err.name).read()}")
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=40)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            err.close()
        recorded = int(self.sql("SELECT COUNT(*) FROM quote_reminders", name))
        if recorded != count:
            raise SystemExit(f"{recorded} reminders recorded, not {count}")
        return end - start, end - running, own, db

    def db_anchor(self, name, count):
        """The bare database sequence of `count` reminders on database `name`;
        returns its seconds and its processor seconds and MariaDB's."""
        env = dict(os.environ, BENCH_DB_HOST="127.0.0.1", BENCH_DB_PORT=str(self.a.db_port),
                   BENCH_DB_USER="root", BENCH_DB_PASSWORD="", BENCH_DB_NAME=name)
        db0 = cpu(self.a.db_pid)
        done = subprocess.run([self.a.anchor, "1", str(count)], env=env, capture_output=True)
        if done.returncode != 0:
            raise SystemExit(done.stderr.decode())
        out = done.stdout.split()
        recorded = int(self.sql("SELECT COUNT(*) FROM quote_reminders", name))
        if recorded != count:
            raise SystemExit(f"the database anchor recorded {recorded} reminders, not {count}")
        return float(out[1]), float(out[5]), cpu(self.a.db_pid) - db0

    def anchor(self, count, size, sink_port):
        c0 = children_cpu()
        start = time.monotonic()
        subprocess.run(
            ["smtp-source", "-s", "1", "-m", str(count), "-r", "1", "-l", str(size), "-f", FROM,
             "-t", "customer@example.com", f"127.0.0.1:{sink_port}"],
            check=True,
        )
        return time.monotonic() - start, children_cpu() - c0

    def message_size(self):
        """The payload length that makes smtp-source's message as long as a
        reminder: both go once to a sink that keeps them, which is also the
        warm-up. The sink adds the same lines before either."""
        port = free_port()
        sample = os.path.join(self.a.work, "sample")
        sink = subprocess.Popen(["smtp-sink", "-u", "nobody", "-a", "-d", f"{sample}/m-", f"127.0.0.1:{port}", "10"])
        try:
            for _ in range(50):
                try:
                    socket.create_connection(("127.0.0.1", port)).close()
                    break
                except OSError:
                    time.sleep(0.1)

            def one():
                files = glob.glob(f"{sample}/m-*")
                if len(files) != 1:
                    raise SystemExit(f"the sample sink kept {len(files)} messages, not 1")
                n = os.path.getsize(files[0])
                os.remove(files[0])
                return n

            self.fresh_database("kel_bench_sample", 1)
            self.service("kel_bench_sample", 1, port)
            ours = one()
            probe = 2000
            self.anchor(1, probe, port)
            theirs = one()
            self.sql("DROP DATABASE kel_bench_sample")
        finally:
            sink.terminate()
            sink.wait()
        # smtp-source breaks its payload into lines of 80; the dump ends them with LF.
        return max(0, probe + (ours - theirs) * 80 // 81), ours

    def main(self):
        a = self.a
        if not a.durable:
            # Diagnosis only: the record's commit then waits for no flush to disk.
            self.sql("SET GLOBAL innodb_flush_log_at_trx_commit = 2")
        size, ours = self.message_size()
        busy_before = busy_share()
        sink0 = cpu(a.sink_pid)
        rows = {"service": [], "anchor": [], "db": []}
        sink_cpu = {"service": 0.0, "anchor": 0.0}
        print(f"{'round':<6} {'side':<8} {'msg/s':>8} {'from start':>11}")
        for r in range(1, a.rounds + 1):
            order = ["anchor", "db", "service"] if r % 2 else ["service", "db", "anchor"]
            name = f"kel_bench_r{r}"
            self.fresh_database(name, a.count)
            self.fresh_database(name + "_db", a.count)
            for side in order:
                s0 = cpu(a.sink_pid)
                if side == "service":
                    total, run, own, db = self.service(name, a.count, a.sink_port)
                    rows[side].append((a.count / run, a.count / total, own, db))
                    print(f"{r:<6} {side:<8} {a.count / run:8.0f} {a.count / total:11.0f}", flush=True)
                elif side == "db":
                    took, own, db = self.db_anchor(name + "_db", a.count)
                    rows[side].append((took, took, own, db))
                    print(f"{r:<6} {'database':<8} {a.count / took:8.0f}", flush=True)
                else:
                    took, own = self.anchor(a.count, size, a.sink_port)
                    rows[side].append((a.count / took, a.count / took, own, 0.0))
                    print(f"{r:<6} {'source':<8} {a.count / took:8.0f}", flush=True)
                if side != "db":
                    sink_cpu[side] += cpu(a.sink_pid) - s0
            self.sql(f"DROP DATABASE {name}; DROP DATABASE {name}_db")
        busy_after = busy_share()

        def med(side, i):
            return statistics.median(row[i] for row in rows[side])

        def ms(side, i):
            return 1000 * sum(row[i] for row in rows[side]) / (a.count * a.rounds)

        ours_rate, anchor_rate = med("service", 0), med("anchor", 0)
        # The limit: the mails one after another as fast as smtp-source sends
        # them, plus the database's share of each reminder done bare, in the
        # same round (medians of the rounds' sums).
        limit_rate = statistics.median(
            a.count / (a.count / src[0] + dbr[0]) for src, dbr in zip(rows["anchor"], rows["db"]))
        db_rate = a.count / med("db", 0)
        print()
        print(f"{'service msg/s':>14} {'smtp-source msg/s':>18} {'ratio':>6} {'bare database/s':>16}"
              f" {'limit msg/s':>12} {'of limit':>9}")
        print(f"{ours_rate:14.0f} {anchor_rate:18.0f} {ours_rate / anchor_rate:6.2f} {db_rate:16.0f}"
              f" {limit_rate:12.0f} {ours_rate / limit_rate:9.2f}")
        print()
        print(f"service from its start (connect, templates, scheduler included): {med('service', 1):.0f} msg/s,"
              f" ratio {med('service', 1) / anchor_rate:.2f}")
        print(f"processor ms per message: service {ms('service', 2):.3f}, its MariaDB {ms('service', 3):.3f},"
              f" sink {1000 * sink_cpu['service'] / (a.count * a.rounds):.3f};"
              f" smtp-source {ms('anchor', 2):.3f}, sink {1000 * sink_cpu['anchor'] / (a.count * a.rounds):.3f};"
              f" database anchor {ms('db', 2):.3f}, its MariaDB {ms('db', 3):.3f}")
        print(f"(medians of {a.rounds} rounds of {a.count} messages, one recipient and one connection each;"
              f" a reminder is {ours} bytes at the sink, smtp-source's payload {size};")
        print(f" service rate from its first \"Running DailyQuoteExpirationCheck...\" line to the {a.count}-th"
              f" \"sent and recorded\" line, on a fresh database each round; ratio = service / smtp-source;"
              f" limit = the same messages at smtp-source's rate plus the bare database sequence per reminder"
              f" (lock, look-up, record, unlock: one round trip each), of limit = service / limit, goal >= 0.8;")
        print(f" {os.cpu_count()} cores, busy with other work {busy_before:.0f}% before the rounds"
              f" and {busy_after:.0f}% after; load average {os.getloadavg()[0]:.1f};"
              f" {'each record flushed to disk at its commit' if a.durable else 'DURABLE=0: commits not flushed'})")


def main():
    p = argparse.ArgumentParser()
    for flag in ("--db-port", "--db-pid", "--sink-port", "--sink-pid", "--count", "--rounds"):
        p.add_argument(flag, type=int, required=True)
    p.add_argument("--server", required=True)
    p.add_argument("--anchor", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--durable", type=int, default=1)
    a = p.parse_args()
    if a.count <= 0 or a.rounds <= 0:
        sys.exit("count and rounds must be positive")
    Bench(a).main()


if __name__ == "__main__":
    main()
