"""HTTPS server on 127.0.0.1 with scripted answers, for the update tests.

Usage: feed_server.py CERT KEY ROUTES LOG

Prints the port it listens on as the first line of standard output. Each GET reads ROUTES (a
JSON object: path -> route) afresh, so a test changes the answers between requests. A route:

  status       the status code (200)
  body         the body as text, or
  body_file    a file holding the body
  length       "auto" (the body's length), "none" (no Content-Length; the body ends when the
               connection closes) or a number to announce
  chunks       sizes the body is sent in, each written and flushed on its own (one chunk)
  gate         a folder: chunk i is sent only once the file "<gate>/<i>" exists, and the file
               "<gate>/sent-<i>" is made once it went out
  cut_after    close the connection after this many body bytes
  stall_after  stop sending after this many body bytes and hold the connection
  pause        seconds the server waits before each chunk after the first (a trickle)
  location     a Location header (for redirects)

Each request is appended to LOG as one JSON line {"path", "headers"}.
"""

import http.server
import json
import os
import ssl
import sys
import threading
import time

CERT, KEY, ROUTES, LOG = sys.argv[1:5]
LOG_LOCK = threading.Lock()


def wait_for(path, limit=20.0):
    end = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: one request per connection, so a body without a length ends at the close.
    protocol_version = "HTTP/1.0"

    def setup(self):
        # The handshake happens in the request's own thread, so one slow client holds up
        # nobody else.
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(ROUTES, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not here"}

        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")

        status = route.get("status", 200)
        self.send_response(status)
        length = route.get("length", "auto")
        if length == "auto":
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
        elif length != "none":
            self.send_header("Content-Length", str(length))
        if "location" in route:
            self.send_header("Location", route["location"])
        self.end_headers()
        if status == 204:
            return

        chunks = route.get("chunks", [len(body)])
        cut_after = route.get("cut_after")
        stall_after = route.get("stall_after")
        gate = route.get("gate")
        pause = route.get("pause")
        sent = 0
        for i, size in enumerate(chunks):
            if gate is not None and not wait_for(os.path.join(gate, str(i))):
                return
            if pause is not None and i > 0:
                time.sleep(pause)
            piece = body[sent:sent + size]
            for limit in (cut_after, stall_after):
                if limit is not None and sent + len(piece) > limit:
                    piece = piece[:max(0, limit - sent)]
            self.wfile.write(piece)
            self.wfile.flush()
            sent += len(piece)
            if gate is not None:
                open(os.path.join(gate, "sent-%d" % i), "w").close()
            if cut_after is not None and sent >= cut_after:
                self.close_connection = True
                return
            if stall_after is not None and sent >= stall_after:
                time.sleep(60)
                return


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up early are part of the tests.
        pass

    def get_request(self):
        sock, addr = super().get_request()
        return CONTEXT.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr


CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(CERT, KEY)

def leave_with_parent(parent):
    # A test that dies without stopping the server must not leave it behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=leave_with_parent, args=(os.getppid(),), daemon=True).start()
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
