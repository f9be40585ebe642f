"""The soak's mail peer: a small SMTP server that, connection by connection,
in a fixed turn, accepts, refuses the recipient, drops the connection after
the data (the client cannot know whether the mail went), or stalls before its
answer to the data and then accepts. Every message it accepts is one JSON line
in the log: {"to": ..., "subject": ..., "mode": ...}; a dropped one is logged
with "dropped": true. Writing "accept" to the control file makes it accept
everything from then on (the soak's last minutes).

  peer.py PORT LOG CONTROL [STALL_SECONDS]
"""

import asyncio
import json
import os
import sys

TURN = ["accept", "accept", "refuse", "accept", "drop", "accept", "accept", "stall", "accept", "refuse"]


class Peer:
    def __init__(self, log, control, stall):
        self.log = open(log, "a", buffering=1)
        self.control = control
        self.stall = stall
        self.count = 0

    def mode(self):
        self.count += 1
        if os.path.exists(self.control):
            with open(self.control) as f:
                if f.read().strip() == "accept":
                    return "accept"
        return TURN[self.count % len(TURN)]

    def record(self, **entry):
        self.log.write(json.dumps(entry) + "\n")

    async def serve(self, reader, writer):
        mode = self.mode()

        def say(line):
            writer.write(line.encode() + b"\r\n")

        try:
            say("220 soak.test ESMTP")
            await writer.drain()
            rcpt = []
            while True:
                line = await reader.readline()
                if not line:
                    return
                cmd = line.decode("utf-8", "replace").rstrip("\r\n")
                verb = cmd[:4].upper()
                if verb == "EHLO":
                    # Commands are read one line at a time, so pipelined ones
                    # are answered in order, as a relay does.
                    say("250-soak.test")
                    say("250 PIPELINING")
                elif verb == "HELO":
                    say("250 soak.test")
                elif verb == "MAIL":
                    rcpt = []
                    say("250 ok")
                elif verb == "RCPT":
                    if mode == "refuse":
                        say("550 5.1.1 mailbox unavailable (soak)")
                    else:
                        rcpt.append(cmd.split(":", 1)[1].strip().strip("<>"))
                        say("250 ok")
                elif verb == "DATA":
                    say("354 go ahead")
                    await writer.drain()
                    subject = ""
                    while True:
                        data = await reader.readline()
                        if not data:
                            return
                        if data == b".\r\n":
                            break
                        if data.lower().startswith(b"subject:") and not subject:
                            subject = data.decode("utf-8", "replace")[8:].strip()
                    if mode == "drop":
                        self.record(to=rcpt, subject=subject, mode=mode, dropped=True)
                        return
                    if mode == "stall":
                        await asyncio.sleep(self.stall)
                    self.record(to=rcpt, subject=subject, mode=mode)
                    say("250 queued")
                elif verb == "QUIT":
                    say("221 bye")
                    await writer.drain()
                    return
                elif verb == "RSET" or verb == "NOOP":
                    say("250 ok")
                else:
                    say("502 not here")
                await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()


async def main():
    port, log, control = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    stall = float(sys.argv[4]) if len(sys.argv) > 4 else 20
    peer = Peer(log, control, stall)
    server = await asyncio.start_server(peer.serve, "127.0.0.1", port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
