#!/usr/bin/env python3
"""A STUN server that never gives a usable answer, for the client's failure endings.

Listens on 127.0.0.1:--port. With --mode malformed every Binding request is answered with each
of a list of broken responses (its own transaction, but a wrong length, an IPv6 family, an
unusable address, an attribute running past the end, ...); with --mode other-transaction the
answer is well formed but for another transaction. Each request is counted in --log. Writes
--ready once listening and ends by itself after --run-ms.
"""

import argparse
import socket
import struct
import sys
import time

COOKIE = 0x2112A442


def xor_attr(address, port, family=1, length=8):
    value = struct.pack(">BBHI", 0, family, port ^ 0x2112, address ^ COOKIE)
    value = (value + b"\0" * 12)[:length]
    return struct.pack(">HH", 0x0020, length) + value


def message(txn, attrs, declared=None, kind=0x0101):
    length = len(attrs) if declared is None else declared
    return struct.pack(">HHI", kind, length, COOKIE) + txn + attrs


def malformed(txn):
    good = xor_attr(0xCB00714D, 5000)
    return [
        message(txn, good, declared=10),                       # length not a multiple of 4
        message(txn, good, declared=16),                       # length beyond the datagram
        message(txn, xor_attr(0xCB00714D, 5000, family=2)),    # IPv6 family
        message(txn, xor_attr(0xCB00714D, 5000, length=20)),   # IPv6 length
        message(txn, xor_attr(0, 5000)),                       # 0.0.0.0
        message(txn, xor_attr(0xE0000001, 5000)),              # 224.0.0.1
        message(txn, xor_attr(0xCB00714D, 0)),                 # port 0
        message(txn, good[:8], declared=12),                   # attribute past the end
        message(txn, good, kind=0x0111),                       # an error response
        message(txn, b""),                                     # no attributes at all
    ]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=["malformed", "other-transaction"], required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--run-ms", type=int, default=30000)
    args = p.parse_args()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", args.port))
    s.settimeout(0.1)
    with open(args.ready, "w", encoding="utf-8") as f:
        f.write("ready\n")
    end = time.monotonic() + min(args.run_ms, 600000) / 1000.0
    answered = 0
    while time.monotonic() < end:
        try:
            data, peer = s.recvfrom(1500)
        except socket.timeout:
            continue
        if len(data) != 20 or data[0:2] != b"\x00\x01":
            continue
        txn = data[8:20]
        if args.mode == "malformed":
            replies = malformed(txn)
        else:
            replies = [message(bytes(b ^ 0xFF for b in txn), xor_attr(0xCB00714D, 5000))]
        for reply in replies:
            s.sendto(reply, peer)
        answered += 1
        with open(args.log, "a", encoding="utf-8") as f:
            f.write("request %d\n" % answered)
    return 0


if __name__ == "__main__":
    sys.exit(main())
