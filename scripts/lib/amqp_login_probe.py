#!/usr/bin/python3
"""Tries one AMQP 1.0 SASL PLAIN login and says whether the broker accepts it.

Reads the username and password from a connection options file
("{username: NAME, password: SECRET}"), sends the SASL protocol header, reads
the broker's sasl-mechanisms, answers with sasl-init (PLAIN) and reads the
sasl-outcome. Nothing else of AMQP is spoken: the connection is closed right
after the outcome. The password is never printed.

exit status: 0 the login is accepted, 1 the broker refuses it, 2 bad usage or
an unreadable options file, 3 no broker answers there (or it speaks something
else)."""
import argparse
import re
import socket
import struct
import sys

LOGIN_ACCEPTED, LOGIN_REFUSED, BAD_USAGE, NO_BROKER = 0, 1, 2, 3

# The protocol header that opens a SASL layer: "AMQP", protocol id 3 (SASL),
# version 1.0.0.
SASL_PROTOCOL_HEADER = b"AMQP\x03\x01\x00\x00"

# Frame header: size (4 bytes), data offset in 4-byte words, frame type,
# channel (unused by SASL frames).
FRAME_HEADER = struct.Struct(">IBBH")
FRAME_HEADER_WORDS = 2
SASL_FRAME_TYPE = 0x01

# Encodings of the AMQP type system used here.
DESCRIBED_TYPE = 0x00
SMALL_ULONG = 0x53
SYMBOL_8 = 0xA3
BINARY_32 = 0xB0
LIST_8 = 0xC0
LIST_32 = 0xD0
UBYTE = 0x50

# Descriptor codes of the SASL performatives.
SASL_MECHANISMS = 0x40
SASL_INIT = 0x41
SASL_OUTCOME = 0x44

# The code field of sasl-outcome: 0 is ok; 1 auth, 2 sys, 3 sys-perm and
# 4 sys-temp are refusals.
SASL_CODE_OK = 0x00

MECHANISM = b"PLAIN"


def descriptor(code):
    return bytes([DESCRIBED_TYPE, SMALL_ULONG, code])


def credentials(path):
    """(username, password) from a connection options file."""
    text = open(path).read()
    user = re.search(r"username:\s*([^,}\s]+)", text)
    password = re.search(r"password:\s*([^,}\s]+)", text)
    if not user or not password:
        raise ValueError(f"{path} holds no username and password")
    return user.group(1), password.group(1)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("the broker closed the connection")
        data += chunk
    return data


def read_frame_body(sock):
    """The body of the next frame (what follows its header and extended header)."""
    size, words, frame_type, _channel = FRAME_HEADER.unpack(recv_exact(sock, FRAME_HEADER.size))
    if frame_type != SASL_FRAME_TYPE or words < FRAME_HEADER_WORDS or size < words * 4:
        raise EOFError("not a SASL frame")
    rest = recv_exact(sock, size - FRAME_HEADER.size)
    return rest[words * 4 - FRAME_HEADER.size:]


def sasl_init_frame(user, password):
    """sasl-init with the PLAIN mechanism and its response "\\0user\\0password"."""
    response = b"\0" + user.encode() + b"\0" + password.encode()
    fields = (bytes([SYMBOL_8, len(MECHANISM)]) + MECHANISM
              + bytes([BINARY_32]) + struct.pack(">I", len(response)) + response)
    field_count = 2
    # A list32's size counts its count field (4 bytes) and its fields.
    body = (descriptor(SASL_INIT) + bytes([LIST_32])
            + struct.pack(">II", len(fields) + 4, field_count) + fields)
    header = FRAME_HEADER.pack(FRAME_HEADER.size + len(body), FRAME_HEADER_WORDS, SASL_FRAME_TYPE, 0)
    return header + body


def outcome_code(body):
    """The code of a sasl-outcome frame body; None if it is not one or has none."""
    if body[:3] != descriptor(SASL_OUTCOME) or len(body) < 4:
        return None
    # The first field follows the list's constructor, then its size and
    # count, one byte each in a list8 and four in a list32.
    width = {LIST_8: 1, LIST_32: 4}.get(body[3])
    if width is None:
        return None
    first = 4 + 2 * width
    if len(body) < first + 2 or body[first] != UBYTE:
        return None
    return body[first + 1]


def try_login(host, port, user, password, timeout):
    """LOGIN_ACCEPTED, LOGIN_REFUSED or NO_BROKER."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as sock:
            sock.sendall(SASL_PROTOCOL_HEADER)
            if recv_exact(sock, len(SASL_PROTOCOL_HEADER)) != SASL_PROTOCOL_HEADER:
                return NO_BROKER
            if read_frame_body(sock)[:3] != descriptor(SASL_MECHANISMS):
                return NO_BROKER
            sock.sendall(sasl_init_frame(user, password))
            code = outcome_code(read_frame_body(sock))
    except (OSError, EOFError, struct.error):
        return NO_BROKER
    if code is None:
        return NO_BROKER
    return LOGIN_ACCEPTED if code == SASL_CODE_OK else LOGIN_REFUSED


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--options-file", required=True,
                        help="connection options file with the username and password")
    parser.add_argument("--port", type=int, required=True, help="the broker's AMQP port")
    parser.add_argument("--host", default="127.0.0.1", help="the broker's address (default 127.0.0.1)")
    # RabbitMQ answers a refused login only after a pause of about 3 s.
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="seconds to wait for each step (default 10)")
    parser.add_argument("--quiet", action="store_true", help="say nothing; the exit status tells")
    args = parser.parse_args()
    if not 0 < args.port < 65536 or args.timeout <= 0:
        parser.error("--port must be 1 to 65535 and --timeout above 0")
    try:
        user, password = credentials(args.options_file)
    except (OSError, ValueError) as e:
        print(f"amqp_login_probe: {e}", file=sys.stderr)
        return BAD_USAGE
    status = try_login(args.host, args.port, user, password, args.timeout)
    if not args.quiet:
        print({LOGIN_ACCEPTED: f"login as {user} accepted",
               LOGIN_REFUSED: f"login as {user} refused",
               NO_BROKER: f"no AMQP 1.0 broker answers on {args.host}:{args.port}"}[status])
    return status


if __name__ == "__main__":
    sys.exit(main())
