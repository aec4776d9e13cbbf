"""The account sign-in service of the fake lobby (fake_lobby.py): the HTTP POSTs under /auth/ on
the lobby's own port, answered from a small account table, with the proof of possession checked
by Python's hmac and hashlib, plus the browser's consent page (GET /auth/discord/consent?code=...)
that approves a device code. A device code has one approver: the consent page, or, when
"pending_polls" is set, the service itself at its poll after those (the page then only answers), so
that the count of polls does not depend on when the browser comes.

Commands (JSON lines on the fake lobby's standard input):
  auth_account  adds an account: "player_id", "secret", "handle", "username"
  auth_options  "offered" (false: /auth/discord/start answers 503), "pending_polls" (answer 202
                that many times, then approve by itself, and the consent page approves nothing;
                null: wait for the consent page or "auth_approve"),
                "omit_secret" (the approving poll leaves out netplay_secret and player_id)
  auth_reply    queues canned answers for "path": "status" and "body", or "raw" (bytes sent as
                they are, no HTTP framing), "delay_ms" before answering, "times" (default 1)
  auth_approve  approves the device "code"

Events: {"ev":"auth","path","method","body","proof_ok" (for the proven paths),"status"}; the
request head itself is logged as the lobby's "http" event.
"""

import hashlib
import hmac
import json
import secrets
import threading
import time
import urllib.parse

# The fake lobby's event writer, handed in with each call.
emit = None


class AuthState:
    def __init__(self):
        self.lock = threading.Lock()
        self.accounts = {}  # player_id -> dict(secret, handle, username)
        self.nonces = {}  # nonce -> player_id, each used once
        self.codes = {}  # device code -> {"approved": bool, "polls": int}
        self.canned = {}  # path -> [reply, ...]
        self.offered = True
        self.pending_polls = None
        self.omit_secret = False
        self.sessions = 0


def state(server):
    if not hasattr(server, "auth_state"):
        server.auth_state = AuthState()
    return server.auth_state


def command(server, cmd, emit_event):
    global emit
    emit = emit_event
    s = state(server)
    name = cmd["cmd"]
    with s.lock:
        if name == "auth_account":
            s.accounts[cmd["player_id"]] = dict(secret=cmd["secret"], handle=cmd.get("handle", ""),
                                                username=cmd.get("username", ""))
        elif name == "auth_options":
            for key in ("offered", "pending_polls", "omit_secret"):
                if key in cmd:
                    setattr(s, key, cmd[key])
        elif name == "auth_reply":
            reply = {k: cmd[k] for k in ("status", "body", "raw", "delay_ms") if k in cmd}
            s.canned.setdefault(cmd["path"], []).extend([reply] * int(cmd.get("times", 1)))
        elif name == "auth_approve":
            s.codes.setdefault(cmd["code"], {"approved": False, "polls": 0})["approved"] = True
        else:
            emit(ev="error", what="unknown command %r" % name)


def proof_for(secret, nonce):
    key = hashlib.sha256(secret.encode("utf-8")).hexdigest()
    return hmac.new(key.encode("ascii"), nonce.encode("utf-8"), hashlib.sha256).hexdigest()


def check_proof(s, body):
    """The account of a proven request, or None."""
    player = body.get("player_id")
    nonce = body.get("nonce")
    proof = body.get("proof")
    if not all(isinstance(v, str) for v in (player, nonce, proof)):
        return None
    if s.nonces.pop(nonce, None) != player or player not in s.accounts:
        return None
    if not hmac.compare_digest(proof_for(s.accounts[player]["secret"], nonce), proof):
        return None
    return s.accounts[player]


def answer(s, conn, method, path, query, body):
    """(status, reply object or text, extra event fields)."""
    port = conn.server.listener.getsockname()[1]
    if method == "GET" and path == "/auth/discord/consent":
        code = query.get("code", [""])[0]
        if code not in s.codes:
            return 404, "unknown code", {}
        if s.pending_polls is not None:
            return 200, "the service approves this code by itself", {"code": code}
        s.codes[code]["approved"] = True
        return 200, "approved", {"code": code}
    if path == "/auth/challenge":
        if body.get("player_id") not in s.accounts:
            return 404, {"error": "unknown_player"}, {}
        nonce = secrets.token_hex(16)
        s.nonces[nonce] = body["player_id"]
        return 200, {"nonce": nonce}, {}
    if path in ("/auth/session", "/auth/handle", "/auth/secret/revoke"):
        account = check_proof(s, body)
        if account is None:
            return 403, {"error": "bad_proof"}, {"proof_ok": False}
        if path == "/auth/session":
            s.sessions += 1
            return 200, {"session": "sess-%d" % s.sessions, "handle": account["handle"],
                         "discord_username": account["username"]}, {"proof_ok": True}
        if path == "/auth/handle":
            account["handle"] = body.get("handle", "")
            return 200, {"handle": account["handle"]}, {"proof_ok": True}
        del s.accounts[body["player_id"]]
        return 200, {}, {"proof_ok": True}
    if path == "/auth/discord/start":
        if not s.offered:
            return 503, {"error": "not_offered"}, {}
        code = "dev-%s" % secrets.token_hex(4)
        s.codes[code] = {"approved": False, "polls": 0}
        url = "http://127.0.0.1:%d/auth/discord/consent?code=%s" % (port, code)
        return 200, {"url": url, "code": code}, {}
    if path == "/auth/discord/poll":
        entry = s.codes.get(body.get("code"))
        if entry is None:
            return 404, {"error": "unknown_code"}, {}
        entry["polls"] += 1
        if s.pending_polls is not None and entry["polls"] > s.pending_polls:
            entry["approved"] = True
        if not entry["approved"]:
            return 202, {"status": "pending"}, {}
        del s.codes[body["code"]]
        player = "acct-%s" % secrets.token_hex(3)
        secret = secrets.token_hex(24)
        s.accounts[player] = dict(secret=secret, handle="Handle-" + player[-6:], username="user_" + player[-6:])
        s.sessions += 1
        reply = {"session": "sess-%d" % s.sessions, "handle": s.accounts[player]["handle"],
                 "discord_username": s.accounts[player]["username"]}
        if not s.omit_secret:
            reply.update(netplay_secret=secret, player_id=player)
        return 200, reply, {"player_id": player, "secret": secret}
    return 404, {"error": "no_such_path"}, {}


def serve(conn, head, emit_event):
    """Answers one request whose head (request line and headers) has been read."""
    global emit
    emit = emit_event
    lines = head.split("\r\n")
    method, _, rest = lines[0].partition(" ")
    target = rest.rpartition(" ")[0]
    parsed = urllib.parse.urlsplit(target)
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length" and value.strip().isdigit():
            length = int(value.strip())
    deadline = time.time() + 5
    while len(conn.buffer) < length and time.time() < deadline:
        data = conn.recv_some()
        if data is None:
            continue
        if not data:
            break
        conn.buffer += data
    raw_body, conn.buffer = conn.buffer[:length], conn.buffer[length:]
    text = raw_body.decode("utf-8", "replace")
    try:
        body = json.loads(text) if text else {}
    except ValueError:
        body = {}
    if not isinstance(body, dict):
        body = {}
    s = state(conn.server)
    with s.lock:
        queue = s.canned.get(parsed.path)
        canned = queue.pop(0) if queue else None
        if canned is None:
            status, reply, extra = answer(s, conn, method, parsed.path, urllib.parse.parse_qs(parsed.query), body)
        else:
            status, reply, extra = canned.get("status", 200), canned.get("body", ""), {}
    emit(ev="auth", conn=conn.number, method=method, path=parsed.path, body=text, status=status, **extra)
    if canned is not None and canned.get("delay_ms"):
        time.sleep(canned["delay_ms"] / 1000.0)
    if canned is not None and "raw" in canned:
        conn.send_raw(canned["raw"].encode("latin-1"))
        return
    payload = (reply if isinstance(reply, str) else json.dumps(reply)).encode("utf-8")
    content_type = "application/json" if not isinstance(reply, str) or canned is not None else "text/plain"
    head_out = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" %
                (status, "OK" if status < 400 else "Error", content_type, len(payload)))
    conn.send_raw(head_out.encode("latin-1") + payload)
