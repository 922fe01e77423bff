# SPDX-License-Identifier: GPL-3.0-or-later
"""A mail server for the e-mail tests, run by /usr/bin/python3 with Debian's aiosmtpd.

Modes:
  accept  a real SMTP server; every session and every message is appended to the log as one JSON line
          (--refuse ADDRESS answers that recipient with 550, --refuse-ehlo answers EHLO with 502,
          --hold-data logs the message but never answers its final dot)
          with --cert/--key: --starttls offers and requires STARTTLS, --tls speaks TLS from the first byte;
          --login USER:PASSWORD requires that login (--mechanism limits the offer to one AUTH mechanism); without
          --starttls the login is also offered over the plain connection
  silent  accepts TCP connections and never answers; each is logged as {"kind": "connection"}

The log has two kinds of lines:
  {"kind": "session", "commands": [["EHLO", "name"], ...], "replies": ["220 ...", ...]}  when a connection ends
  {"kind": "message", "mail_from": "...", "rcpt_tos": [...], "data": "..."}               when DATA completes

"ready" is printed on standard output once the server listens.
"""

import argparse
import asyncio
import json
import logging
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def append(log_path, record):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(json.dumps(record) + "\n")


class Handler:
    def __init__(self, log_path, refused, hold_data):
        self.log_path = log_path
        self.refused = {address.lower() for address in refused}
        self.hold_data = hold_data

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected: no such mailbox here" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        append(self.log_path, {
            "kind": "message",
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", errors="replace"),
        })
        if self.hold_data:
            await asyncio.sleep(3600)
        return "250 2.0.0 Message accepted"


class RecordingSMTP(SMTP):
    """Keeps every command and reply of a connection and logs them when it ends."""

    def __init__(self, handler, log_path, refuse_ehlo=False, **kwargs):
        super().__init__(handler, **kwargs)
        self.log_path = log_path
        self.refuse_ehlo = refuse_ehlo
        self.commands = []
        self.replies = []

    async def push(self, status):
        self.replies.append(status.decode("utf-8", "replace") if isinstance(status, bytes) else status)
        await super().push(status)

    def connection_lost(self, error):
        append(self.log_path, {"kind": "session", "commands": self.commands, "replies": self.replies})
        super().connection_lost(error)


def recording(verb):
    original = getattr(SMTP, "smtp_" + verb)

    async def method(self, arg):
        self.commands.append([verb, arg.decode("utf-8", "replace") if isinstance(arg, bytes) else arg])
        return await original(self, arg)

    return method


async def smtp_EHLO_or_refuse(self, hostname):
    if self.refuse_ehlo:
        self.commands.append(["EHLO", hostname])
        await self.push("502 5.5.1 EHLO not implemented here")
        return
    await recorded_EHLO(self, hostname)


for _verb in ("HELO", "EHLO", "MAIL", "RCPT", "DATA", "RSET", "NOOP", "QUIT", "VRFY", "HELP", "EXPN", "AUTH",
              "STARTTLS"):
    setattr(RecordingSMTP, "smtp_" + _verb, recording(_verb))
recorded_EHLO = RecordingSMTP.smtp_EHLO
RecordingSMTP.smtp_EHLO = smtp_EHLO_or_refuse


async def serve(args):
    loop = asyncio.get_running_loop()
    if args.mode == "silent":
        held = []

        async def hold(reader, writer):
            held.append(writer)
            append(args.log, {"kind": "connection"})
            await reader.read()  # until the client gives up
            writer.close()

        server = await asyncio.start_server(hold, args.address, args.port)
    else:
        handler = Handler(args.log, args.refuse, args.hold_data)
        context = None
        if args.cert:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.cert, args.key)
        options = {}
        if args.starttls:
            options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
        if args.login:
            user, password = args.login.split(":", 1)

            def authenticator(server, session, envelope, mechanism, auth_data):
                ok = auth_data.login == user.encode() and auth_data.password == password.encode()
                return AuthResult(success=ok, handled=False)

            options.update(authenticator=authenticator, auth_required=True)
            options.setdefault("auth_require_tls", False)
            if args.mechanism:
                options["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m != args.mechanism]
        server = await loop.create_server(
            lambda: RecordingSMTP(handler, args.log, refuse_ehlo=args.refuse_ehlo, hostname="mail.velmora.test",
                                  ident="test server", **options),
            args.address, args.port, ssl=context if args.tls else None)
    stop = loop.create_future()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, lambda: stop.done() or stop.set_result(None))
    print("ready", flush=True)
    async with server:
        await stop


def main():
    # aiosmtpd warns about a login offered without TLS, which the loopback tests do on purpose.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("accept", "silent"), default="accept")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--log", required=True)
    parser.add_argument("--refuse", action="append", default=[], help="a recipient to refuse with 550")
    parser.add_argument("--refuse-ehlo", action="store_true", help="answer EHLO with 502, as an old server does")
    parser.add_argument("--hold-data", action="store_true", help="never answer the message's final dot")
    parser.add_argument("--cert", help="the server's certificate chain (PEM)")
    parser.add_argument("--key", help="the server's private key (PEM)")
    parser.add_argument("--starttls", action="store_true", help="offer STARTTLS and require it")
    parser.add_argument("--tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--login", help="USER:PASSWORD, the one login accepted; required before MAIL")
    parser.add_argument("--mechanism", choices=("LOGIN", "PLAIN"), help="offer only this AUTH mechanism")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
