#!/usr/bin/env python3
"""A home router for the netplay host's port search, inside network namespaces.

Run as root inside the test's own network namespace. The caller's namespace becomes the LAN
host (10.77.0.2 on hl0, default route via 10.77.0.1); a child namespace made with unshare is the
router (10.77.0.1 on hl1, and with --router miniupnpd a WAN side 100.128.77.1 on hw0 that exists
only inside that namespace). The router is either this script's scripted fake (SSDP, device
description and SOAP over HTTP, NAT-PMP and a STUN reflector, each shaped by --scenario), or
Debian's miniupnpd with nftables.

Everything the router is asked is appended to --log, one line per request. --ready is written
once the router serves. The lab ends by itself after --run-ms, or on SIGTERM, and removes its
links.
"""

import argparse
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAN_HOST = "10.77.0.2"
ROUTER = "10.77.0.1"
WAN = "100.128.77.1"
HTTP_PORT = 5000
NATPMP_PORT = 5351
STUN_PORT = 3478
NATPMP_MAPPED = 17777  # the port the fake NAT-PMP hands out

LOG_LOCK = threading.Lock()


def log(path, line):
    with LOG_LOCK:
        with open(path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


def run(*argv):
    subprocess.run(list(argv), check=True)


# ---- the scripted router -----------------------------------------------------------------

SERVICE = ("<service><serviceType>{t}</serviceType><serviceId>urn:upnp-org:serviceId:{i}</serviceId>"
           "<controlURL>{c}</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service>")


def description(no_wan=False):
    services = SERVICE.format(t="urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", i="WANCommonIFC1",
                              c="/ctl/CmnIfCfg")
    if not no_wan:
        # The PPP service comes first; the IP one must still be chosen.
        services += SERVICE.format(t="urn:schemas-upnp-org:service:WANPPPConnection:1", i="WANPPPConn1",
                                   c="/ctl/PPPConn")
        services += SERVICE.format(t="urn:schemas-upnp-org:service:WANIPConnection:1", i="WANIPConn1",
                                   c="ctl/IPConn")
    return ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
            "<serviceList>" + services + "</serviceList></device></root>")


def soap_answer(action, inner=""):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:{a}Response xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">{i}</u:{a}Response>'
            "</s:Body></s:Envelope>").format(a=action, i=inner)


def make_handler(args):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def raw(self, data):
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True

        def reply(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.raw(data)

        def do_GET(self):
            log(args.log, "GET " + self.path)
            s = args.scenario
            if s == "desc-no-status":
                self.raw(b"<root>not an HTTP answer</root>\r\n\r\n" + description().encode())
            elif s == "desc-huge":
                # More than 64 KiB before the services: what is kept holds none of them.
                body = ("<!--" + "x" * 70000 + "-->" + description()).encode()
                self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            elif s == "desc-lying-length":
                body = description().encode()
                self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (len(body) + 5000) + body)
            elif s == "desc-drip":
                # Everything that matters at once, then a byte a second past every deadline.
                body = description().encode()
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (len(body) + 100) + body)
                self.wfile.flush()
                for _ in range(100):
                    time.sleep(1)
                    try:
                        self.wfile.write(b" ")
                        self.wfile.flush()
                    except OSError:
                        break
                self.close_connection = True
            elif s == "desc-no-wan":
                self.reply(200, description(no_wan=True))
            else:
                self.reply(200, description())

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode(errors="replace")
            action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
            fields = re.findall(r"<(New\w+)>([^<]*)</\1>", body)
            log(args.log, " ".join([action, self.path] + ["%s=%s" % f for f in fields]))
            s = args.scenario
            if action == "AddPortMapping":
                self.reply(500 if s == "add-500" else 200, soap_answer(action))
            elif action == "GetExternalIPAddress":
                address = "0.0.0.0" if s == "zero-address" else WAN
                self.reply(200, soap_answer(action, "<NewExternalIPAddress>%s</NewExternalIPAddress>" % address))
            elif action == "DeletePortMapping":
                self.reply(200, soap_answer(action))
            else:
                self.reply(401, soap_answer(action))

    return Handler


def ssdp_server(args):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("239.255.255.250") + socket.inet_aton(ROUTER))
    silent = args.scenario in ("no-router", "natpmp", "natpmp-forged", "natpmp-refused")
    answered = 0
    while True:
        data, peer = s.recvfrom(4096)
        if not data.startswith(b"M-SEARCH"):
            continue
        log(args.log, "M-SEARCH " + peer[0])
        if silent:
            continue
        location = "http://%s:%d/rootDesc.xml" % (ROUTER, HTTP_PORT)
        head = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nUSN: uuid:lab\r\n"
        if args.scenario == "hostile-ssdp" and answered == 0:
            for bad in ("LOCATION: http://10.77.0.9:%d/rootDesc.xml\r\n" % HTTP_PORT,  # not the sender
                        "LOCATION:      \r\n",
                        "SERVER: lab\r\n",
                        "X-FILLER: " + "y" * 1900 + "\r\n"):
                s.sendto((head + bad + "\r\n").encode(), peer)
            time.sleep(0.1)
            s.sendto((head + "LoCaTiOn: " + location + "\r\n\r\n").encode(), peer)
        elif args.scenario != "hostile-ssdp":
            s.sendto((head + "LOCATION: " + location + "\r\n\r\n").encode(), peer)
        answered += 1


def natpmp_server(args):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ROUTER, NATPMP_PORT))
    forger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    forger.bind((ROUTER, NATPMP_PORT + 1))
    epoch = 1000
    while True:
        data, peer = s.recvfrom(64)
        epoch += 1
        if args.scenario == "no-router":
            continue
        if len(data) == 2 and data[0] == 0 and data[1] == 0:
            log(args.log, "natpmp address")
            if args.scenario == "natpmp-forged":
                forger.sendto(struct.pack(">BBHI4s", 0, 128, 0, epoch, socket.inet_aton("6.6.6.6")), peer)
                time.sleep(0.05)
            s.sendto(struct.pack(">BBHI4s", 0, 128, 0, epoch, socket.inet_aton(WAN)), peer)
        elif len(data) == 12 and data[0] == 0 and data[1] == 1:
            internal, external, lifetime = struct.unpack(">HHI", data[4:12])
            log(args.log, "natpmp map internal=%d external=%d lifetime=%d" % (internal, external, lifetime))
            if args.scenario == "natpmp-forged":
                forger.sendto(struct.pack(">BBHIHHI", 0, 129, 0, epoch, internal, 6666, lifetime), peer)
                time.sleep(0.05)
            if args.scenario == "natpmp-refused":
                s.sendto(struct.pack(">BBHIHHI", 0, 129, 3, epoch, internal, 0, 0), peer)
            elif lifetime == 0:
                s.sendto(struct.pack(">BBHIHHI", 0, 129, 0, epoch, internal, 0, 0), peer)
            else:
                s.sendto(struct.pack(">BBHIHHI", 0, 129, 0, epoch, internal, NATPMP_MAPPED, lifetime), peer)


def stun_server(args):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ROUTER, STUN_PORT))
    while True:
        data, peer = s.recvfrom(1500)
        if len(data) < 20 or data[0:2] != b"\x00\x01":
            continue
        log(args.log, "stun %s:%d" % peer)
        port = peer[1] ^ 0x2112
        address = struct.unpack(">I", socket.inet_aton(peer[0]))[0] ^ 0x2112A442
        attr = struct.pack(">HHBBHI", 0x0020, 8, 0, 1, port, address)
        s.sendto(struct.pack(">HHI", 0x0101, len(attr), 0x2112A442) + data[8:20] + attr, peer)


def serve_fake(args):
    httpd = ThreadingHTTPServer((ROUTER, HTTP_PORT), make_handler(args))
    httpd.daemon_threads = True
    for target in (ssdp_server, natpmp_server, stun_server):
        threading.Thread(target=target, args=(args,), daemon=True).start()
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return None


# ---- miniupnpd ---------------------------------------------------------------------------

NFT_RULES = """table inet filter {
  chain input { type filter hook input priority 0; policy accept; %s}
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
"""

MINIUPNPD_CONF = """ext_ifname=hw0
listening_ip=hl1
http_port=%d
enable_natpmp=yes
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
""" % HTTP_PORT


def serve_miniupnpd(args):
    run("ip", "link", "add", "hw0", "type", "veth", "peer", "name", "hw1")
    run("ip", "addr", "add", WAN + "/24", "dev", "hw0")
    run("ip", "link", "set", "hw0", "up")
    run("ip", "link", "set", "hw1", "up")
    rules = os.path.join(args.work, "rules.nft")
    conf = os.path.join(args.work, "miniupnpd.conf")
    with open(rules, "w", encoding="utf-8") as f:
        # Without SSDP the host must find the router through NAT-PMP.
        f.write(NFT_RULES % ("udp dport 1900 drop; " if args.scenario == "no-ssdp" else ""))
    with open(conf, "w", encoding="utf-8") as f:
        f.write(MINIUPNPD_CONF)
    run("nft", "-f", rules)
    out = open(os.path.join(args.work, "miniupnpd.log"), "w", encoding="utf-8")
    daemon = subprocess.Popen(["miniupnpd", "-d", "-f", conf], stdout=out, stderr=subprocess.STDOUT)
    for _ in range(200):
        try:
            socket.create_connection((ROUTER, HTTP_PORT), timeout=0.2).close()
            return daemon
        except OSError:
            time.sleep(0.05)
    daemon.kill()
    raise RuntimeError("miniupnpd did not start")


# ---- the two sides -------------------------------------------------------------------------

STOP = threading.Event()


def on_term(*unused):
    STOP.set()


def router_side(args):
    print("netns", flush=True)
    if sys.stdin.readline().strip() != "go":
        return 1
    run("ip", "link", "set", "lo", "up")
    run("ip", "addr", "add", ROUTER + "/24", "dev", "hl1")
    run("ip", "link", "set", "hl1", "up")
    daemon = serve_miniupnpd(args) if args.router == "miniupnpd" else serve_fake(args)
    print("ready", flush=True)
    STOP.wait(args.run_ms / 1000.0)
    if daemon:
        daemon.terminate()
        try:
            daemon.wait(3)
        except subprocess.TimeoutExpired:
            daemon.kill()
    return 0


def lan_side(args):
    run("ip", "link", "set", "lo", "up")
    run("ip", "link", "add", "hl0", "type", "veth", "peer", "name", "hl1")
    child = None
    try:
        child = subprocess.Popen(["unshare", "--net", sys.executable, os.path.abspath(__file__), "--side", "router"]
                                 + sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if child.stdout.readline().strip() != "netns":
            return 1
        run("ip", "link", "set", "hl1", "netns", str(child.pid))
        run("ip", "addr", "add", LAN_HOST + "/24", "dev", "hl0")
        run("ip", "link", "set", "hl0", "up")
        run("ip", "route", "add", "default", "via", ROUTER)
        child.stdin.write("go\n")
        child.stdin.flush()
        if child.stdout.readline().strip() != "ready":
            return 1
        with open(args.ready + ".tmp", "w", encoding="utf-8") as f:
            f.write("ready\n")
        os.replace(args.ready + ".tmp", args.ready)
        STOP.wait(args.run_ms / 1000.0)
        return 0
    finally:
        if child:
            child.terminate()
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        subprocess.run(["ip", "link", "del", "hl0"], stderr=subprocess.DEVNULL, check=False)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--side", default="lan", choices=["lan", "router"])
    p.add_argument("--router", default="fake", choices=["fake", "miniupnpd"])
    p.add_argument("--scenario", default="upnp")
    p.add_argument("--ready", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--work", default="")
    p.add_argument("--run-ms", type=int, default=60000)
    args = p.parse_args()
    args.run_ms = max(1000, min(args.run_ms, 600000))
    signal.signal(signal.SIGTERM, on_term)
    return router_side(args) if args.side == "router" else lan_side(args)


if __name__ == "__main__":
    sys.exit(main())
