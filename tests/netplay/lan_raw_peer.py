#!/usr/bin/python3
"""A bare UDP peer on 127.0.0.1 for the Direct IP tests: it sends exactly the bytes it is told
to, from the socket it is told to, and reports what arrives. Commands and reports are JSON lines;
datagram texts travel as latin-1 so any byte survives.

  {"cmd": "open"}                                  -> {"ev": "open", "sock": i, "port": p}
  {"cmd": "send", "sock": i, "port": p, "text": t}  -> {"ev": "sent", "bytes": n}
  {"cmd": "recv", "sock": i, "ms": m}               -> {"ev": "dgram", "sock": i, "from": p, "text": t}
                                                       or {"ev": "none", "sock": i}
  {"cmd": "quit"}
"""
import json
import select
import socket
import sys


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def main():
    socks = []
    for line in sys.stdin:
        cmd = json.loads(line)
        name = cmd.get("cmd")
        if name == "open":
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 0))
            socks.append(s)
            emit({"ev": "open", "sock": len(socks) - 1, "port": s.getsockname()[1]})
        elif name == "send":
            s = socks[cmd["sock"]]
            n = s.sendto(cmd["text"].encode("latin-1"), ("127.0.0.1", cmd["port"]))
            emit({"ev": "sent", "bytes": n})
        elif name == "recv":
            i = cmd["sock"]
            ready, _, _ = select.select([socks[i]], [], [], cmd.get("ms", 1000) / 1000.0)
            if ready:
                data, source = socks[i].recvfrom(65536)
                emit({"ev": "dgram", "sock": i, "from": source[1], "text": data.decode("latin-1")})
            else:
                emit({"ev": "none", "sock": i})
        elif name == "quit":
            break
        else:
            emit({"ev": "error", "what": "unknown command %s" % name})
    for s in socks:
        s.close()


if __name__ == "__main__":
    main()
