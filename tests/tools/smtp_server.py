#!/usr/bin/python3
"""A real SMTP server on 127.0.0.1 for the e-mail tests (Debian's aiosmtpd).

Run it with /usr/bin/python3 (the system Python that has aiosmtpd).

  smtp_server.py --out DIR [--tls none|starttls|implicit] [--cert F --key F]
                 [--user U --password P] [--refuse ADDR]...
      Prints "READY <port>" once it accepts connections and serves until its
      standard input closes. A line on standard input changes its state and
      is answered with "OK <state>" once the change holds:
        accept  takes messages (the state it starts in)
        4xx     answers MAIL with 451 (try again later)
        5xx     answers MAIL with 554 (refused for good)
        down    stops listening: connections are refused
      Leaving "down" listens again on the same port. Each accepted message is written to
      DIR/msg-<n>.eml (the bytes received) and DIR/msg-<n>.json (envelope and
      the message parsed back); every session step is a line of
      DIR/events.jsonl.

  smtp_server.py --parse FILE
      Prints the message in FILE parsed back, as JSON.

With --user, AUTH is required before MAIL (and, with starttls, offered only
after STARTTLS). starttls offers STARTTLS and requires it before anything
else; implicit speaks TLS from the first byte.
"""

import argparse
import asyncio
import email
import email.header
import email.policy
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


def parse_message(data: bytes) -> dict:
    msg = email.message_from_bytes(data, policy=email.policy.default)
    defects = [repr(d) for d in msg.defects]
    headers = []
    for name, value in msg.items():
        headers.append([name, str(value)])
        defects += [f"{name}: {d!r}" for d in getattr(value, "defects", ())]

    def addresses(name):
        header = msg[name]
        if header is None:
            return None
        return [{"display_name": a.display_name, "addr_spec": a.addr_spec} for a in header.addresses]

    # The From header decoded by the older, word-by-word RFC 2047 decoder,
    # which joins adjacent encoded words as the RFC says.
    legacy = email.message_from_bytes(data)
    raw_from = legacy["From"]
    from_decoded = None if raw_from is None else str(email.header.make_header(email.header.decode_header(raw_from)))

    parts = []
    for part in (msg.iter_parts() if msg.is_multipart() else [msg]):
        defects += [repr(d) for d in part.defects]
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part["Content-Transfer-Encoding"],
            "content": part.get_content(),
        })
    return {
        "defects": defects,
        "headers": headers,
        "content_type": msg.get_content_type(),
        "subject": msg["Subject"],
        "from": addresses("From"),
        "from_decoded": from_decoded,
        "to": addresses("To"),
        "date": msg["Date"],
        "message_id": msg["Message-ID"],
        "parts": parts,
    }


class Recorder:
    def __init__(self, out: str):
        self.out = out
        self.count = 0
        self.lock = threading.Lock()

    def event(self, **fields):
        with self.lock, open(os.path.join(self.out, "events.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(fields) + "\n")

    def message(self, envelope, tls: bool, login):
        with self.lock:
            self.count += 1
            base = os.path.join(self.out, f"msg-{self.count}")
        data = envelope.original_content
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": tls,
            "login": login,
            "parsed": parse_message(data),
        }
        with open(base + ".eml", "wb") as f:
            f.write(data)
        # The JSON file appears last and whole: tests wait for it.
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.replace(base + ".json.tmp", base + ".json")


def _tls_in_use(server) -> bool:
    return server.session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None


class Handler:
    def __init__(self, recorder: Recorder, refuse):
        self.recorder = recorder
        self.refuse = set(refuse)
        self.state = "accept"

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.recorder.event(command="EHLO", argument=hostname, tls=_tls_in_use(server))
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.recorder.event(command="MAIL", argument=address, tls=_tls_in_use(server), state=self.state)
        if self.state == "4xx":
            return "451 4.3.0 Temporary failure, try again later"
        if self.state == "5xx":
            return "554 5.7.1 Message refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refused = address in self.refuse
        self.recorder.event(command="RCPT", argument=address, refused=refused)
        if refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.decode() if isinstance(session.auth_data, bytes) else None
        self.recorder.message(envelope, _tls_in_use(server), login)
        self.recorder.event(command="DATA")
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        self.recorder.event(command="QUIT")
        return "221 Bye"


def make_authenticator(recorder: Recorder, user: str, password: str):
    def authenticator(server, session, envelope, mechanism, auth_data):
        login = getattr(auth_data, "login", b"")
        secret = getattr(auth_data, "password", b"")
        ok = login == user.encode() and secret == password.encode()
        recorder.event(command="AUTH", mechanism=mechanism, success=ok)
        if ok:
            return AuthResult(success=True, auth_data=login)
        # handled=False lets the server send its 535 refusal.
        return AuthResult(success=False, handled=False)
    return authenticator


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(args) -> int:
    os.makedirs(args.out, exist_ok=True)
    recorder = Recorder(args.out)
    kwargs = {}
    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    if args.tls == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)
    elif args.tls == "implicit":
        kwargs.update(ssl_context=context)
    if args.user is not None:
        kwargs.update(authenticator=make_authenticator(recorder, args.user, args.password or ""),
                      auth_required=True, auth_require_tls=args.tls == "starttls")
    handler = Handler(recorder, args.refuse)
    port = free_port()

    def start():
        c = Controller(handler, hostname="127.0.0.1", port=port, server_hostname="kelvane-test-smtp", **kwargs)
        c.start()
        return c

    controller = start()
    print(f"READY {controller.port}", flush=True)
    try:
        for line in sys.stdin:  # until the test closes its end
            state = line.strip()
            if state not in ("accept", "4xx", "5xx", "down"):
                print(f"UNKNOWN {state}", flush=True)
                continue
            if state == "down" and controller is not None:
                controller.stop()
                controller = None
            elif state != "down" and controller is None:
                controller = start()
            handler.state = state
            recorder.event(command="STATE", argument=state)
            print(f"OK {state}", flush=True)
    finally:
        if controller is not None:
            controller.stop()
    return 0


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("--parse")
    p.add_argument("--out")
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse", action="append", default=[])
    args = p.parse_args()
    if args.parse:
        with open(args.parse, "rb") as f:
            json.dump(parse_message(f.read()), sys.stdout, ensure_ascii=False)
        return 0
    if not args.out:
        p.error("--out or --parse is required")
    return serve(args)


if __name__ == "__main__":
    sys.exit(main())
