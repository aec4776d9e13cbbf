#!/usr/bin/env python3
"""A websocket server of Debian's python3-websockets for the lobby client's interoperability test.

It pings every client every 0.2 s, prints {"ev":"pong","n":...} for each ping the client answers,
and drops a client that leaves a ping unanswered for 30 s (a client that is stuck, however slow
the machine). Each client gets {"op":"welcome","player_id":"ws-1"}. Prints "LISTENING <port>",
then one JSON line per ended connection: {"ev":"closed","code":...,"pings_ok":true|false}. Ends
when standard input closes.
"""

import asyncio
import json
import sys

import websockets

PING_INTERVAL = 0.2
PONG_TIMEOUT = 30


async def pinger(ws):
    answered = 0
    while True:
        await asyncio.sleep(PING_INTERVAL)
        try:
            waiter = await ws.ping()
            await asyncio.wait_for(waiter, PONG_TIMEOUT)
        except asyncio.TimeoutError:
            # What the library's own keepalive does for a missed pong.
            await ws.close(1011, "keepalive ping timeout")
            return
        except websockets.ConnectionClosed:
            return
        answered += 1
        print(json.dumps({"ev": "pong", "n": answered}), flush=True)


async def handler(ws, *_):
    await ws.send(json.dumps({"op": "welcome", "player_id": "ws-1"}))
    pings = asyncio.ensure_future(pinger(ws))
    try:
        async for _ in ws:
            pass
    except websockets.ConnectionClosed:
        pass
    pings.cancel()
    # A close made for a missed pong is 1011.
    print(json.dumps({"ev": "closed", "code": ws.close_code, "pings_ok": ws.close_code != 1011}), flush=True)


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        print("LISTENING %d" % port, flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
