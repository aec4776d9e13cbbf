#!/usr/bin/env python3
"""A websocket server of Debian's python3-websockets for the lobby client's interoperability test.

It pings every client every 0.2 s and drops one that leaves a ping unanswered for 0.5 s. Each
client gets {"op":"welcome","player_id":"ws-1"}. Prints "LISTENING <port>", then one JSON line per
ended connection: {"ev":"closed","code":...,"pings_ok":true|false}. Ends when standard input closes.
"""

import asyncio
import json
import sys

import websockets


async def handler(ws, *_):
    await ws.send(json.dumps({"op": "welcome", "player_id": "ws-1"}))
    try:
        async for _ in ws:
            pass
    except websockets.ConnectionClosed:
        pass
    # A close that the library made itself for a missed pong is 1011.
    print(json.dumps({"ev": "closed", "code": ws.close_code, "pings_ok": ws.close_code != 1011}), flush=True)


async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, ping_interval=0.2, ping_timeout=0.5) as server:
        port = server.sockets[0].getsockname()[1]
        print("LISTENING %d" % port, flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
