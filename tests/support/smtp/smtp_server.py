#!/usr/bin/python3
"""A real SMTP server for the mail tests, on aiosmtpd.

Listens on a loopback port of the system's choosing and prints "PORT <n>" on
standard output once it accepts connections. Every message it accepts is
written to <dir>/msg-<n>.txt: a head of "key: value" lines (from, options,
tls, auth, one rcpt line per recipient), an empty line, then the data exactly
as received. Every AUTH attempt and MAIL command is appended to
<dir>/events.log, so a test can show that nothing reached the server; so is
every RCPT.
"""

import argparse
import logging
import warnings
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, directory, reject_rcpt, reject_data, pipelining):
        self.directory = directory
        self.pipelining = pipelining
        self.reject_rcpt = set(reject_rcpt)
        self.reject_data = reject_data
        self.count = 0

    def event(self, line):
        with open(os.path.join(self.directory, "events.log"), "a") as f:
            f.write(line + "\n")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        # aiosmtpd reads one command at a time whatever came in one write, so
        # it can announce pipelining truthfully.
        if self.pipelining:
            responses.insert(1, "250-PIPELINING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.event("MAIL " + address)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.event("RCPT " + address)
        if address in self.reject_rcpt:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.reject_data:
            return "554 5.6.0 message refused"
        self.count += 1
        head = [
            "from: " + envelope.mail_from,
            "options: " + " ".join(envelope.mail_options),
            "tls: " + ("yes" if session.ssl is not None else "no"),
            "auth: " + (session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""),
        ]
        head += ["rcpt: " + r for r in envelope.rcpt_tos]
        path = os.path.join(self.directory, "msg-%d.txt" % self.count)
        with open(path + ".part", "wb") as f:
            f.write(("\n".join(head) + "\n\n").encode())
            f.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--dir", required=True)
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--auth", help="user:password the server accepts; AUTH is then required")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--reject-data", action="store_true")
    p.add_argument("--pipelining", action="store_true", help="announce PIPELINING (RFC 2920)")
    args = p.parse_args()

    # Refused handshakes are what some tests are about; their tracebacks are noise.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    # AUTH without TLS is on purpose: the localhost dialogue is under test.
    warnings.filterwarnings("ignore", message="Requiring AUTH")
    recorder = Recorder(args.dir, args.reject_rcpt, args.reject_data, args.pipelining)
    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    kwargs = dict(enable_SMTPUTF8=True, tls_context=tls, require_starttls=False)
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, data):
            recorder.event("AUTH %s tls=%s" % (mechanism, "yes" if session.ssl is not None else "no"))
            ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
            # handled=False lets aiosmtpd answer 535 itself; True would leave the client waiting.
            return AuthResult(success=ok, handled=False, auth_data=data if ok else None)

        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(recorder, loop=loop, **kwargs), host=args.host, port=0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
