"""A small HTTP server on 127.0.0.1 for the download tests.

Usage: http_fixture_server.py FOLDER
Prints the port it listens on, then serves:
  /files/...          the file under FOLDER, 404 when missing
  /status/CODE/...    answers CODE with a short body
  /stall...           sends part of a body, then nothing
  /truncated          promises 1000 bytes and sends 10
  /redirect-http/...  302 to the same server's /files/... over plain http
Each request's path is then printed on a line of its own.
"""
import http.server
import os
import sys
import threading
import time

FOLDER = sys.argv[1]
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, extra=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        with LOCK:
            print(path, flush=True)
        if path.startswith("/files/"):
            rel = path[len("/files/"):]
            full = os.path.realpath(os.path.join(FOLDER, rel))
            if not full.startswith(os.path.realpath(FOLDER) + os.sep) or not os.path.isfile(full):
                return self.reply(404, b"missing")
            with open(full, "rb") as f:
                return self.reply(200, f.read())
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            return self.reply(code, b"status")
        if path.startswith("/stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
            return
        if path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"y" * 10)
            self.wfile.flush()
            self.close_connection = True
            return
        if path.startswith("/redirect-http/"):
            target = "http://127.0.0.1:%d/files/%s" % (self.server.server_address[1], path[len("/redirect-http/"):])
            return self.reply(302, b"", [("Location", target)])
        return self.reply(404, b"unknown")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
