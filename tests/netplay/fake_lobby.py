#!/usr/bin/env python3
"""A lobby server for the lobby client's tests, on the Python standard library alone.

It speaks its own RFC 6455 server side: it upgrades, sends "welcome", answers the "ping" op with
"pong", answers websocket pings and closes, and logs every HTTP request and every client frame as
it parsed it. A test drives it with JSON lines on standard input and reads its log as JSON lines
on standard output; the first line is "LISTENING <port>". It listens on 127.0.0.1 only and ends
when its standard input closes.

Commands are carried out apart from the connections, so a command only sent may still be waiting
when a client's next message is answered: a test waits for a command that configures the server
("sync" answers once every earlier command is done). FAKE_LOBBY_COMMAND_DELAY_MS=N in the
environment carries out each command N ms after it arrived, which shows a test that does not.

Commands (each a JSON object with "cmd"; "conn" names a connection, default the newest):
  upgrade     options for connections accepted from now on ("reset": start from the defaults):
              "status" (the status line),
              "accept" ("auto", "wrong", "none"), "upgrade_header", "connection_header" (null
              leaves the header out), "lower_names" (header names in lower case), "split" (the
              answer in that many writes, 50 ms apart), "pad" (bytes of an extra header),
              "hold" (answer only on "answer"), "welcome" (send it), "player_id"
  answer      sends a held upgrade answer
  send        one text message ("text")
  send_frame  one crafted frame: "opcode", "text" or "hex", "fin", "rsv", "mask", "len_form"
              (7, 16, 64; default the smallest)
  raw         bytes as they are ("hex")
  ping        a websocket ping ("payload")
  fragment    "text" in "parts" frames, with a ping between them when "ping_between"
  close       a close frame ("code", "reason")
  drop        closes the TCP connection without a close frame
  stall       stops ("on": true) or resumes reading the connection
  delay       waits "ms" before the next command
  sync        answers {"ev":"sync","id":...} once every earlier command is done
  auth_...    the sign-in service on the same port (fake_lobby_auth.py)
  rooms       turns the room answers below on; from now on (each key replaces its earlier value;
              null: none):
              "turn" (the members of the "turn_credentials" answer to "get_turn_credentials"),
              "launch" (members of the "launch" that answers "start", sent to every member),
              "created" / "joined" (members added to those answers), "host_caps" (true: a room
              keeps the "match_caps" its host sent with "create", "set_match_caps" and "start",
              and carries them in every room message; "set_match_caps" sends "lobby_update")
  list        turns the "lobby_list" answer to "list" on: "lobbies" and "players" (rows sent besides
              the open rooms), "filter" (false: every row, whatever the request asked for; default
              true: rows of the asked game_name and game_version only), "host_rtt_ms" (of the open
              rooms; default 30)
  automatch   "answers": {op: [message, ...]} sent in order when the client sends that op (each
              key replaces its earlier list; null: none)
  pong        "delay_ms" before each "pong" (default 0), "answer" (false: none)
  probe_signal  "refuse": true answers every "probe_signal" with an error whose detail is
              "probe_signal"
  udp_probe   starts (once) the automatch probe responder on 127.0.0.1 and answers
              {"ev":"udp_probe","port":...}; "mode" (one, or a list of replies sent 20 ms apart to
              each datagram): "echo" (the datagram back), "short" (its first 9 bytes), "foreign"
              (another nonce), "other_port" (the datagram back from another port), "late" (back
              after "delay_ms", default 2500, then {"ev":"udp_probe_late_sent"}), "silent"; every
              datagram is logged as {"ev":"udp_probe_in","length":...,"hex":...}

Rooms: "create" opens a room (lobby_id "L<n>") with its sender as host in seat 0 and answers
"created"; "join" seats the sender in the lowest free seat and answers "joined"; "set_ready"
marks the sender's row; the "mod_offer" that rides on "join" and "set_ready" becomes the sender's
offer in its row, each time as sent (a message without one leaves the row without one); every change sends "lobby_update" (slots, spectators, all_ready) to all
members; "start" from the host answers every member with "launch"; "leave" answers "left" and
closes the room when its host leaves ("lobby_closed" to the others); "chat" goes to every member
of the sender's room and "server_chat" to every connection, each line with the sender's
player_id and name and a message id "m<n>". "probe_signal" goes to the member it names, or with
no recipient to the host of the room it names, with the sender's "from_player_id". Every op (chat_report and set_blocks too) is logged
as an "op" event. "signal" goes to the member it names, or with no recipient from a guest to the
host and from the host to the guest whose type-100 ping came last, with the sender's
"from_player_id".

Events: connect, tls_error, http, frame (fin, opcode, masked, len_form, length, text or hex,
close_code), op (every whole text message that is a JSON object with an "op": "op" and the parsed
"message"), error, closed, sync.
"""

import argparse
import base64
import hashlib
import json
import os
import queue
import socket
import ssl
import struct
import sys
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_REQUEST = 16384

_out_lock = threading.Lock()


def emit(**event):
    with _out_lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


def accept_value(key):
    digest = hashlib.sha1((key + GUID).encode("ascii")).digest()
    return base64.b64encode(digest).decode("ascii")


def frame_bytes(opcode, payload, fin=True, rsv=0, mask=False, len_form=None):
    first = (0x80 if fin else 0) | (rsv & 0x7) << 4 | (opcode & 0x0F)
    n = len(payload)
    if len_form is None:
        len_form = 7 if n <= 125 else (16 if n <= 0xFFFF else 64)
    mask_bit = 0x80 if mask else 0
    if len_form == 7:
        header = struct.pack("!BB", first, mask_bit | n)
    elif len_form == 16:
        header = struct.pack("!BBH", first, mask_bit | 126, n)
    else:
        header = struct.pack("!BBQ", first, mask_bit | 127, n)
    if mask:
        key = b"\x37\xfa\x21\x3d"
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        header += key
    return header + payload


class Options:
    def __init__(self):
        self.status = "HTTP/1.1 101 Switching Protocols"
        self.accept = "auto"
        self.upgrade_header = "websocket"
        self.connection_header = "Upgrade"
        self.lower_names = False
        self.split = 1
        self.pad = 0
        self.hold = False
        self.welcome = True
        self.player_id = None

    def update(self, command):
        for key in ("status", "accept", "upgrade_header", "connection_header", "lower_names", "split",
                    "pad", "hold", "welcome", "player_id"):
            if key in command:
                setattr(self, key, command[key])


class Connection:
    def __init__(self, server, number, sock):
        self.server = server
        self.number = number
        self.sock = sock
        # Plain sockets read and write on separate locks, so a write stuck on a client that stopped
        # reading never keeps the client's frames from being read. A TLS session is one object for
        # both directions and takes one lock.
        self.send_lock = threading.RLock()
        self.recv_lock = threading.RLock()
        self.stalled = threading.Event()
        self.closed = False
        self.close_sent = False
        self.upgraded = False
        self.options = None
        self.key = None
        self.answer_ready = threading.Event()
        self.buffer = b""
        self.message = None  # [opcode, bytes] of a fragmented message

    # --- writing, always under the send lock ---------------------------------------------
    def send_raw(self, data):
        with self.send_lock:
            if self.closed:
                return
            try:
                self.sock.sendall(data)
            except OSError as e:
                emit(ev="error", conn=self.number, what="send failed: %s" % e)

    def send_frame(self, opcode, payload, **kw):
        self.send_raw(frame_bytes(opcode, payload, **kw))

    def send_text(self, text):
        self.send_frame(1, text.encode("utf-8"))

    def shut(self, by):
        with self.recv_lock, self.send_lock:
            if self.closed:
                return
            self.closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
        emit(ev="closed", conn=self.number, by=by)

    # --- reading ----------------------------------------------------------------------
    def recv_some(self):
        """Bytes, b"" at the end, or None when nothing came within the poll time."""
        while self.stalled.is_set() and not self.closed:
            time.sleep(0.01)
        with self.recv_lock:
            if self.closed:
                return b""
            try:
                return self.sock.recv(65536)
            except (socket.timeout, ssl.SSLWantReadError):
                return None
            except OSError:
                return b""

    def run(self):
        try:
            self.serve()
        finally:
            self.shut("server" if self.close_sent else "client")

    def serve(self):
        if self.server.tls_context is not None:
            try:
                self.sock.settimeout(5)
                self.sock = self.server.tls_context.wrap_socket(self.sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                emit(ev="tls_error", conn=self.number, error=str(e))
                return
            self.recv_lock = self.send_lock
        self.sock.settimeout(0.01)
        if not self.read_request():
            return
        if self.options.hold:
            while not self.answer_ready.wait(0.05):
                if self.closed:
                    return
        self.answer()
        while True:
            data = self.recv_some()
            if data is None:
                continue
            if not data:
                return
            self.buffer += data
            while self.parse_frame():
                if self.closed:
                    return

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > MAX_REQUEST:
                emit(ev="error", conn=self.number, what="request over %d bytes" % MAX_REQUEST)
                return False
            data = self.recv_some()
            if data is None:
                continue
            if not data:
                return False
            self.buffer += data
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        text = head.decode("latin-1")
        emit(ev="http", conn=self.number, request=text + "\r\n\r\n")
        if text.startswith(("POST /auth/", "GET /auth/")):
            import fake_lobby_auth
            fake_lobby_auth.serve(self, text, emit)
            return False
        for line in text.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                self.key = value.strip()
        if self.key is None:
            emit(ev="error", conn=self.number, what="no Sec-WebSocket-Key")
            self.send_raw(b"HTTP/1.1 400 Bad Request\r\n\r\n")
            return False
        return True

    def answer(self):
        o = self.options
        headers = []

        def header(name, value):
            headers.append("%s: %s" % (name.lower() if o.lower_names else name, value))

        if o.upgrade_header is not None:
            header("Upgrade", o.upgrade_header)
        if o.connection_header is not None:
            header("Connection", o.connection_header)
        if o.accept == "auto":
            header("Sec-WebSocket-Accept", accept_value(self.key))
        elif o.accept == "wrong":
            header("Sec-WebSocket-Accept", accept_value(self.key + "x"))
        if o.pad:
            header("X-Pad", "a" * o.pad)
        head = (o.status + "\r\n" + "".join(h + "\r\n" for h in headers) + "\r\n").encode("latin-1")
        self.upgraded = o.status.startswith("HTTP/1.1 101")
        welcome = b""
        if o.welcome and self.upgraded:
            player = o.player_id or "p-%d" % self.number
            welcome = frame_bytes(1, json.dumps({"op": "welcome", "player_id": player}).encode("utf-8"))
        # The answer is cut into `split` writes; the welcome rides in the same write as the blank
        # line that ends the answer.
        parts = max(1, int(o.split))
        step = max(1, len(head) // parts)
        cuts = [i * step for i in range(parts)] + [len(head)]
        for i in range(parts):
            if i:
                time.sleep(0.05)
            self.send_raw(head[cuts[i]:cuts[i + 1]] + (welcome if i == parts - 1 else b""))

    def parse_frame(self):
        b = self.buffer
        if len(b) < 2:
            return False
        fin = bool(b[0] & 0x80)
        opcode = b[0] & 0x0F
        masked = bool(b[1] & 0x80)
        n = b[1] & 0x7F
        at = 2
        len_form = 7
        if n == 126:
            if len(b) < 4:
                return False
            n = struct.unpack("!H", b[2:4])[0]
            at, len_form = 4, 16
        elif n == 127:
            if len(b) < 10:
                return False
            n = struct.unpack("!Q", b[2:10])[0]
            at, len_form = 10, 64
        if masked:
            if len(b) < at + 4:
                return False
            key = b[at:at + 4]
            at += 4
        if len(b) < at + n:
            return False
        payload = b[at:at + n]
        self.buffer = b[at + n:]
        if masked:
            payload = bytes(x ^ key[i % 4] for i, x in enumerate(payload))
        else:
            emit(ev="error", conn=self.number, what="unmasked client frame")
        event = dict(ev="frame", conn=self.number, fin=fin, opcode=opcode, masked=masked, len_form=len_form,
                     length=n)
        if opcode in (0, 1):
            event["text"] = payload.decode("utf-8", "replace")
        elif opcode == 8:
            if n >= 2:
                event["close_code"] = struct.unpack("!H", payload[:2])[0]
                event["text"] = payload[2:].decode("utf-8", "replace")
        else:
            event["hex"] = payload.hex()
        emit(**event)
        self.on_frame(fin, opcode, payload)
        return True

    def on_frame(self, fin, opcode, payload):
        if opcode == 9:
            self.send_frame(10, payload)
        elif opcode == 8:
            if not self.close_sent:
                self.close_sent = True
                self.send_frame(8, payload[:2])
            self.shut("client")
        elif opcode in (1, 2):
            if fin:
                self.on_message(opcode, payload)
            else:
                self.message = [opcode, payload]
        elif opcode == 0 and self.message is not None:
            self.message[1] += payload
            if fin:
                whole, self.message = self.message, None
                self.on_message(*whole)

    def on_message(self, opcode, payload):
        if opcode != 1:
            return
        try:
            message = json.loads(payload.decode("utf-8"))
        except ValueError:
            return
        if isinstance(message, dict) and isinstance(message.get("op"), str):
            emit(ev="op", conn=self.number, op=message["op"], message=message)
        if isinstance(message, dict) and message.get("op") == "ping":
            self.server.answer_ping(self)
        if isinstance(message, dict):
            self.server.rooms.on_op(self, message)

    def player_id(self):
        return self.options.player_id or "p-%d" % self.number


class Rooms:
    """The room answers; every member is one connection."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {"turn": None, "launch": None, "created": None, "joined": None}
        self.listing = None
        self.automatch = {}
        self.refuse_probes = False
        self.rooms = {}
        self.count = 0
        self.mids = 0
        self.enabled = False
        self.host_caps = False

    def configure(self, command):
        with self.lock:
            self.enabled = True
            if "host_caps" in command:
                self.host_caps = bool(command["host_caps"])
            for key in self.answers:
                if key in command:
                    self.answers[key] = command[key]

    def configure_list(self, command):
        with self.lock:
            self.listing = {"lobbies": command.get("lobbies") or [], "players": command.get("players") or [],
                            "filter": command.get("filter", True), "host_rtt_ms": command.get("host_rtt_ms", 30)}

    def configure_automatch(self, command):
        with self.lock:
            for op, messages in (command.get("answers") or {}).items():
                self.automatch[op] = messages

    def lobby_list(self, message):
        listing = self.listing
        rows = list(listing["lobbies"])
        for room in self.rooms.values():
            rows.append({"lobby_id": room["id"], "name": room["name"], "game_name": room["game_name"],
                         "game_version": room["game_version"], "player_count": len(room["seats"]),
                         "max_slots": room["max_slots"], "has_password": room["has_password"],
                         "host_rtt_ms": listing["host_rtt_ms"]})
        if listing["filter"]:
            game = message.get("game_name")
            version = message.get("game_version")
            rows = [r for r in rows if isinstance(r, dict) and (not game or r.get("game_name") == game)
                    and (version is None or (r.get("game_version") or "dev") == version)]
        return {"op": "lobby_list", "lobbies": rows, "players": listing["players"]}

    def route_probe(self, conn, message):
        if self.refuse_probes:
            conn.send_text(json.dumps({"op": "error", "code": "unknown_op", "detail": "probe_signal"}))
            return
        to = message.get("to_player_id") or ""
        if to:
            with conn.server.lock:
                recipients = [c for c in conn.server.connections if c.player_id() == to and not c.closed]
        else:
            room = self.rooms.get(message.get("lobby_id"))
            recipients = [room["host"]] if room is not None else []
        forward = {"op": "probe_signal", "lobby_id": message.get("lobby_id", ""),
                   "from_player_id": conn.player_id(), "type": message.get("type", 0),
                   "flag": message.get("flag", 0), "text": message.get("text", "")}
        for recipient in recipients:
            recipient.send_text(json.dumps(forward))

    def room_of(self, conn):
        for room in self.rooms.values():
            for seat in room["seats"]:
                if seat["conn"] is conn:
                    return room, seat
        return None, None

    def row(self, seat):
        row = {"slot": seat["slot"], "player_id": seat["conn"].player_id(), "display_name": seat["name"],
               "ready": seat["ready"]}
        if seat.get("mod_offer") is not None:
            row["mod_offer"] = seat["mod_offer"]
        return row

    def room_message(self, room, op, extra=None):
        seats = sorted(room["seats"], key=lambda s: s["slot"])
        message = {"op": op, "lobby_id": room["id"], "session_id": 1, "max_slots": room["max_slots"],
                   "player_count": len(seats), "host_player_id": room["host"].player_id(),
                   "host_endpoint": room["host_endpoint"], "guest_endpoint": room["guest_endpoint"],
                   "slots": [self.row(s) for s in seats], "spectators": [],
                   "all_ready": len(seats) >= 2 and all(s["ready"] for s in seats)}
        if self.host_caps and room.get("caps") is not None:
            message["match_caps"] = room["caps"]
        if extra:
            message.update(extra)
        return message

    def chat_line(self, op, conn, name, message):
        self.mids += 1
        return json.dumps({"op": op, "text": message.get("text", ""), "from_player_id": conn.player_id(),
                           "from": name, "mid": "m%d" % self.mids})

    def broadcast(self, room, op, extra=None):
        for seat in room["seats"]:
            seat["conn"].send_text(json.dumps(self.room_message(room, op, extra)))

    def on_op(self, conn, message):
        op = message.get("op")
        with self.lock:
            if op in self.automatch:
                for answer in self.automatch[op] or []:
                    conn.send_text(json.dumps(answer))
            if op == "list" and self.listing is not None:
                conn.send_text(json.dumps(self.lobby_list(message)))
            if op == "probe_signal":
                self.route_probe(conn, message)
            if not self.enabled:
                return
            if op == "get_turn_credentials":
                if self.answers["turn"] is not None:
                    answer = {"op": "turn_credentials"}
                    answer.update(self.answers["turn"])
                    conn.send_text(json.dumps(answer))
            elif op == "create":
                self.count += 1
                room = {"id": "L%d" % self.count, "host": conn, "max_slots": message.get("max_slots", 2),
                        "name": message.get("name", ""), "game_name": message.get("game_name", ""),
                        "game_version": message.get("game_version", ""),
                        "has_password": bool(message.get("password")),
                        "host_endpoint": message.get("host_bind", ""), "guest_endpoint": "",
                        "seats": [{"conn": conn, "slot": 0, "name": message.get("display_name", ""),
                                   "ready": False}],
                        "caps": message.get("match_caps")}
                self.rooms[room["id"]] = room
                conn.send_text(json.dumps(self.room_message(room, "created", self.answers["created"])))
            elif op == "join":
                room = self.rooms.get(message.get("lobby_id"))
                if room is None:
                    conn.send_text(json.dumps({"op": "error", "code": "no_such_lobby"}))
                    return
                taken = {s["slot"] for s in room["seats"]}
                slot = next(i for i in range(12) if i not in taken)
                room["seats"].append({"conn": conn, "slot": slot, "name": message.get("display_name", ""),
                                      "ready": False, "mod_offer": message.get("mod_offer")})
                room["guest_endpoint"] = message.get("guest_bind", "")
                joined = {"local_slot": slot}
                joined.update(self.answers["joined"] or {})
                conn.send_text(json.dumps(self.room_message(room, "joined", joined)))
                self.broadcast(room, "lobby_update")
            elif op == "set_ready":
                room, seat = self.room_of(conn)
                if room is not None:
                    seat["ready"] = bool(message.get("ready"))
                    # A guest re-announces its installed packages here after a download.
                    seat["mod_offer"] = message.get("mod_offer")
                    self.broadcast(room, "lobby_update")
            elif op == "start":
                room, _ = self.room_of(conn)
                if room is not None and room["host"] is conn:
                    if message.get("match_caps") is not None:
                        room["caps"] = message["match_caps"]
                    launch = {"transport": "direct"}
                    launch.update(self.answers["launch"] or {})
                    self.broadcast(room, "launch", launch)
            elif op == "set_match_caps":
                room, _ = self.room_of(conn)
                if room is not None and room["host"] is conn and message.get("match_caps") is not None:
                    room["caps"] = message["match_caps"]
                    self.broadcast(room, "lobby_update")
            elif op == "chat":
                room, seat = self.room_of(conn)
                if room is not None:
                    line = self.chat_line("chat", conn, seat["name"], message)
                    for other in room["seats"]:
                        other["conn"].send_text(line)
            elif op == "server_chat":
                line = self.chat_line("server_chat", conn, "", message)
                with conn.server.lock:
                    everyone = list(conn.server.connections)
                for other in everyone:
                    if other.upgraded and not other.closed:
                        other.send_text(line)
            elif op == "signal":
                room, _ = self.room_of(conn)
                if room is None:
                    return
                to = message.get("to_player_id") or ""
                host = room["host"]
                if message.get("type") == 100 and conn is not host:
                    room["pinger"] = conn
                if to:
                    recipients = [s["conn"] for s in room["seats"] if s["conn"].player_id() == to]
                elif conn is host:
                    recipients = [room["pinger"]] if room.get("pinger") in [s["conn"] for s in room["seats"]] else []
                else:
                    recipients = [host]
                forward = {"op": "signal", "lobby_id": room["id"], "from_player_id": conn.player_id(),
                           "type": message.get("type", 0), "flag": message.get("flag", 0),
                           "text": message.get("text", "")}
                for recipient in recipients:
                    recipient.send_text(json.dumps(forward))
            elif op == "leave":
                room, seat = self.room_of(conn)
                if room is None:
                    return
                room["seats"].remove(seat)
                conn.send_text(json.dumps({"op": "left"}))
                if room["host"] is conn:
                    for other in room["seats"]:
                        other["conn"].send_text(json.dumps({"op": "lobby_closed"}))
                    del self.rooms[room["id"]]
                else:
                    self.broadcast(room, "lobby_update")


class ProbeResponder:
    """The automatch latency endpoint: answers each probe datagram as its mode says."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.modes = ["echo"]
        self.delay_ms = 2500
        threading.Thread(target=self.serve, daemon=True).start()

    def configure(self, command):
        mode = command.get("mode", "echo")
        self.modes = mode if isinstance(mode, list) and mode else [mode]
        self.delay_ms = command.get("delay_ms", 2500)

    def serve(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(2048)
            except OSError:
                return
            emit(ev="udp_probe_in", length=len(data), hex=data.hex())
            for i, mode in enumerate(self.modes):
                if i:
                    time.sleep(0.02)
                self.reply(mode, data, sender)

    def reply(self, mode, data, sender):
        if mode == "echo":
            self.sock.sendto(data, sender)
        elif mode == "short":
            self.sock.sendto(data[:9], sender)
        elif mode == "foreign":
            forged = bytearray(data)
            for i in range(6, min(10, len(forged))):
                forged[i] ^= 0x5A
            self.sock.sendto(bytes(forged), sender)
        elif mode == "other_port":
            self.other.sendto(data, sender)
        elif mode == "late":
            threading.Timer(self.delay_ms / 1000.0, self.send_late, [data, sender]).start()

    def send_late(self, data, sender):
        self.sock.sendto(data, sender)
        emit(ev="udp_probe_late_sent")


class Server:
    def __init__(self, listen, tls):
        self.options = Options()
        self.connections = []
        self.rooms = Rooms()
        self.lock = threading.Lock()
        self.pong_delay_ms = 0
        self.pong_answer = True
        self.probe = None
        self.tls_context = None
        if tls:
            self.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls_context.load_cert_chain(tls[0], tls[1])
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(listen)
        self.listener.listen(16)

    def answer_ping(self, conn):
        if not self.pong_answer:
            return
        if self.pong_delay_ms > 0:
            threading.Timer(self.pong_delay_ms / 1000.0, conn.send_text, [json.dumps({"op": "pong"})]).start()
        else:
            conn.send_text(json.dumps({"op": "pong"}))

    def accept_loop(self):
        number = 0
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            number += 1
            connection = Connection(self, number, sock)
            with self.lock:
                connection.options = Options()
                connection.options.__dict__.update(self.options.__dict__)
                self.connections.append(connection)
            emit(ev="connect", conn=number)
            threading.Thread(target=connection.run, daemon=True).start()

    def connection(self, command):
        with self.lock:
            if not self.connections:
                return None
            if "conn" in command:
                for c in self.connections:
                    if c.number == command["conn"]:
                        return c
                return None
            return self.connections[-1]

    def run_command(self, command):
        cmd = command.get("cmd")
        if cmd == "upgrade":
            with self.lock:
                if command.get("reset"):
                    self.options = Options()
                self.options.update(command)
            return
        if cmd == "delay":
            time.sleep(command.get("ms", 0) / 1000.0)
            return
        if cmd == "rooms":
            self.rooms.configure(command)
            return
        if cmd == "list":
            self.rooms.configure_list(command)
            return
        if cmd == "automatch":
            self.rooms.configure_automatch(command)
            return
        if cmd == "pong":
            self.pong_delay_ms = command.get("delay_ms", 0)
            self.pong_answer = command.get("answer", True)
            return
        if cmd == "probe_signal":
            self.rooms.refuse_probes = bool(command.get("refuse"))
            return
        if cmd == "udp_probe":
            if self.probe is None:
                self.probe = ProbeResponder()
            self.probe.configure(command)
            emit(ev="udp_probe", port=self.probe.port)
            return
        if cmd == "sync":
            emit(ev="sync", id=command.get("id"))
            return
        if cmd.startswith("auth_"):
            import fake_lobby_auth
            fake_lobby_auth.command(self, command, emit)
            return
        c = self.connection(command)
        if c is None:
            emit(ev="error", what="no connection for %s" % cmd)
            return
        if cmd == "answer":
            c.answer_ready.set()
        elif cmd == "send":
            c.send_text(command["text"])
        elif cmd == "send_frame":
            payload = bytes.fromhex(command["hex"]) if "hex" in command else command.get("text", "").encode("utf-8")
            c.send_frame(command.get("opcode", 1), payload, fin=command.get("fin", True), rsv=command.get("rsv", 0),
                         mask=command.get("mask", False), len_form=command.get("len_form"))
        elif cmd == "raw":
            c.send_raw(bytes.fromhex(command["hex"]))
        elif cmd == "ping":
            c.send_frame(9, command.get("payload", "").encode("utf-8"))
        elif cmd == "fragment":
            data = command["text"].encode("utf-8")
            parts = max(1, int(command.get("parts", 2)))
            step = -(-len(data) // parts)
            pieces = [data[i:i + step] for i in range(0, len(data), step)] or [b""]
            # The whole message under the send lock: an answer the reading thread sends meanwhile
            # (the "pong" of the service ping) waits for its end, as only control frames may come
            # between the fragments of a message.
            with c.send_lock:
                for i, piece in enumerate(pieces):
                    opcode = 1 if i == 0 else 0
                    c.send_frame(opcode, piece, fin=(i == len(pieces) - 1))
                    if command.get("ping_between") and i < len(pieces) - 1:
                        c.send_frame(9, b"between-%d" % i)
        elif cmd == "close":
            c.close_sent = True
            body = struct.pack("!H", command.get("code", 1000)) + command.get("reason", "").encode("utf-8")
            c.send_frame(8, body)
        elif cmd == "drop":
            c.shut("server")
        elif cmd == "stall":
            if command.get("on", True):
                c.stalled.set()
            else:
                c.stalled.clear()
        else:
            emit(ev="error", what="unknown command %r" % cmd)


def main():
    parser = argparse.ArgumentParser(description="Lobby server for the lobby client's tests")
    parser.add_argument("--listen", required=True, help="127.0.0.1:PORT (0: any free port)")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    host, _, port = args.listen.rpartition(":")
    if host != "127.0.0.1" or not port.isdigit() or int(port) > 65535:
        sys.stderr.write("fake_lobby: listens on 127.0.0.1:PORT only, not %r\n" % args.listen)
        return 2
    server = Server((host, int(port)), args.tls)
    sys.stdout.write("LISTENING %d\n" % server.listener.getsockname()[1])
    sys.stdout.flush()
    threading.Thread(target=server.accept_loop, daemon=True).start()
    for line in command_lines():
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
        except ValueError:
            emit(ev="error", what="not JSON: %s" % line[:80])
            continue
        if command.get("cmd") == "quit":
            break
        server.run_command(command)
    server.listener.close()
    return 0


def command_lines():
    """The lines of standard input, each FAKE_LOBBY_COMMAND_DELAY_MS after it arrived."""
    delay = int(os.environ.get("FAKE_LOBBY_COMMAND_DELAY_MS") or 0) / 1000.0
    if delay <= 0:
        yield from sys.stdin
        return
    arrived = queue.Queue()

    def read():
        for line in sys.stdin:
            arrived.put((time.monotonic(), line))
        arrived.put((time.monotonic(), None))

    threading.Thread(target=read, daemon=True).start()
    while True:
        at, line = arrived.get()
        time.sleep(max(0.0, at + delay - time.monotonic()))
        if line is None:
            return
        yield line


if __name__ == "__main__":
    sys.exit(main())
