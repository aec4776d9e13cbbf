#!/usr/bin/env python3
"""The far end of an ICE test: an independent ICE stack (aioice) that exchanges the agent's own
signal texts through two files and echoes what it receives once connected.

  aioice_peer.py --role controlling|controlled --dir DIR [--echoes N] [--timeout S]

Writes DIR/far.txt (its description: ufrag, pwd, candidate lines, end of candidates), waits for
DIR/near.txt (the agent's description, read as the agent wrote it), connects, answers each
datagram with b"echo:" + datagram N times, then writes DIR/far.done and exits 0.
"""
import argparse
import asyncio
import os
import sys

import aioice
import aioice.ice


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


async def wait_file(path, timeout):
    loop = asyncio.get_running_loop()
    end = loop.time() + timeout
    while not os.path.exists(path):
        if loop.time() > end:
            raise TimeoutError(path)
        await asyncio.sleep(0.02)
    with open(path, newline="") as f:
        return f.read()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--role", choices=["controlling", "controlled"], required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--echoes", type=int, default=3)
    p.add_argument("--timeout", type=float, default=20.0)
    a = p.parse_args()

    # aioice leaves out 127.0.0.1; the test network has nothing else, so it gathers there.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    conn = aioice.Connection(ice_controlling=(a.role == "controlling"), use_ipv6=False)
    await conn.gather_candidates()
    lines = ["a=ice-ufrag:" + conn.local_username, "a=ice-pwd:" + conn.local_password]
    lines += ["a=candidate:" + c.to_sdp() for c in conn.local_candidates]
    lines += ["a=end-of-candidates", "a=ice-options:ice2"]
    write_atomic(os.path.join(a.dir, "far.txt"), "\r\n".join(lines) + "\r\n")

    near = await wait_file(os.path.join(a.dir, "near.txt"), a.timeout)
    for line in near.replace("\r\n", "\n").split("\n"):
        if line.startswith("a=ice-ufrag:"):
            conn.remote_username = line[len("a=ice-ufrag:"):]
        elif line.startswith("a=ice-pwd:"):
            conn.remote_password = line[len("a=ice-pwd:"):]
        elif line.startswith("a=candidate:"):
            await conn.add_remote_candidate(aioice.Candidate.from_sdp(line[len("a=candidate:"):]))
    await conn.add_remote_candidate(None)
    await asyncio.wait_for(conn.connect(), a.timeout)
    for _ in range(a.echoes):
        data = await asyncio.wait_for(conn.recv(), a.timeout)
        await conn.send(b"echo:" + data)
    write_atomic(os.path.join(a.dir, "far.done"), "ok\n")
    await asyncio.sleep(0.5)
    await conn.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except Exception as e:  # reported for the test's log
        print("aioice_peer: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        sys.exit(1)
