#!/usr/bin/python3
"""A local mail catcher for the demo: a real SMTP server on loopback that
delivers nothing and keeps every message it receives as files to open.

    python3 scripts/lib/mailcatcher.py --port P --dir D [--host 127.0.0.1]

Each message becomes D/<time>-<n>.eml (the message as received, preceded by
X-Envelope-From and X-Envelope-To lines, so that blind copies show) and, when
it has an HTML body, D/<time>-<n>.html to open in a browser. AUTH is offered
and any credentials are accepted, so an authenticating client works too.
Runs until interrupted. Needs Debian's python3-aiosmtpd (/usr/bin/python3).
"""

import argparse
import asyncio
import email
import email.policy
import logging
import os
import signal
import sys
import time
import warnings

try:
    from aiosmtpd.smtp import SMTP, AuthResult
except ImportError:
    # A python3 earlier on PATH (pyenv) may lack Debian's aiosmtpd: use the system one.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("mailcatcher: python3-aiosmtpd is not installed (apt-get install python3-aiosmtpd)")


class Catcher:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.directory, "%s-%04d" % (time.strftime("%Y%m%d-%H%M%S"), self.count))
        head = "X-Envelope-From: %s\r\n" % envelope.mail_from
        head += "".join("X-Envelope-To: %s\r\n" % r for r in envelope.rcpt_tos)
        raw = envelope.original_content or b""
        write_atomically(stem + ".eml", head.encode() + raw)

        message = email.message_from_bytes(raw, policy=email.policy.default)
        part = message.get_body(preferencelist=("html",))
        if part is not None:
            try:
                html = part.get_content()
            except (LookupError, ValueError):
                html = part.get_payload(decode=True).decode("utf-8", "replace")
            write_atomically(stem + ".html", html.encode("utf-8"))
        print("mailcatcher: %s from %s to %s: %s" % (
            stem + ".eml", envelope.mail_from, ", ".join(envelope.rcpt_tos), message.get("Subject", "")),
            flush=True)
        return "250 OK: stored"


def write_atomically(path, data):
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.rename(path + ".part", path)


def accept_any(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True, auth_data=auth_data)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--dir", required=True)
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)

    logging.basicConfig(level=logging.WARNING)
    warnings.filterwarnings("ignore", message="Requiring AUTH")
    catcher = Catcher(args.dir)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(catcher, loop=loop, enable_SMTPUTF8=True, authenticator=accept_any, auth_require_tls=False),
        host=args.host, port=args.port))
    print("mailcatcher: listening on %s:%d, storing messages in %s" % (args.host, args.port, args.dir), flush=True)
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
