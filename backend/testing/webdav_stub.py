"""HTTP server on 127.0.0.1 with scripted WebDAV answers, for exact cases a real server will not
give (odd multistatus bodies, chosen status codes, bodies cut short).

Usage: webdav_stub.py ROUTES LOG

Prints the port it listens on as the first line of standard output. Each request reads ROUTES (a
JSON object: "METHOD PATH" -> route, PATH as it arrived, still percent-encoded, or ending in "*"
to match every path that begins with what comes before it) afresh; a request without a route
gets 404. A route:

  status     the status code (200)
  body       the body as text
  length     a Content-Length to announce instead of the body's own
  cut        close the connection after this many body bytes
  repeat     a body too large to write out: {"head", "chunk", "count", "tail"}, the chunk sent
             count times between head and tail
  encoding   how body and repeat texts become bytes ("utf-8"); "latin-1" sends each character
             below U+0100 as one byte, so "\u00ff" is a byte that is not UTF-8
  headers    extra response headers, name -> value (a Location, say)
  die_after  read this many bytes of the request body, stop reading until the client waits on
             its full send buffer, then end the whole server at once: its connections are reset
             and its port refuses
  length     null: no Content-Length; the body ends when the connection closes
  chunked    send the body as one chunk and the last chunk, without a Content-Length
  trickle    send the body one byte at a time, this many seconds apart

A route may also be a list of routes: the first request of its key gets the first, the next the
next, and the last one answers every request after them.

Each request is appended to LOG as one JSON line {"method", "path", "headers", "body"}, after its
body was read.
"""

import http.server
import json
import os
import sys
import threading
import time

ROUTES, LOG = sys.argv[1:3]
LOG_LOCK = threading.Lock()
# Requests seen per key, for routes that answer in turn.
COUNTS = {}
LAST_ROUTES = [""]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        try:
            with open(ROUTES, encoding="utf-8") as f:
                text = f.read()
            routes = json.loads(text)
        except (OSError, ValueError):
            text, routes = "", {}
        with LOG_LOCK:
            # New routes answer in turn from their first again.
            if LAST_ROUTES[0] != text:
                LAST_ROUTES[0] = text
                COUNTS.clear()
        key = "%s %s" % (self.command, self.path)
        route = routes.get(key)
        if route is None:
            route = next((r for k, r in routes.items()
                          if k.endswith("*") and key.startswith(k[:-1])), None)
        if route is None:
            route = {"status": 404, "body": ""}
        if isinstance(route, list):
            with LOG_LOCK:
                seen = COUNTS.get(key, 0)
                COUNTS[key] = seen + 1
            route = route[min(seen, len(route) - 1)]
        if "die_after" in route:
            self.rfile.read(route["die_after"])
            # The port refuses first, so no new connection can take the client's next try.
            self.server.shutdown()
            self.server.server_close()
            time.sleep(0.5)
            os._exit(0)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOG_LOCK, open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()),
                                  "body": body.decode("utf-8", "replace")}) + "\n")
        encoding = route.get("encoding", "utf-8")
        data = route.get("body", "").encode(encoding)
        repeat = route.get("repeat")
        if repeat is not None:
            head, chunk, tail = (repeat[k].encode(encoding) for k in ("head", "chunk", "tail"))
            data = b""
            route = dict(route, length=len(head) + len(chunk) * repeat["count"] + len(tail))
        self.send_response(route.get("status", 200))
        if route.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        elif "length" in route and route["length"] is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(route.get("length", len(data))))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("status", 200) == 207:
            self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.end_headers()
        if repeat is not None:
            try:
                self.wfile.write(head)
                for _ in range(repeat["count"]):
                    self.wfile.write(chunk)
                self.wfile.write(tail)
            except OSError:
                self.close_connection = True
            return
        if route.get("chunked"):
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(data), data) if data else b"0\r\n\r\n")
            return
        if "trickle" in route:
            try:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(route["trickle"])
            except OSError:
                self.close_connection = True
            return
        cut = route.get("cut")
        if cut is not None:
            self.wfile.write(data[:cut])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)

    do_GET = do_PUT = do_DELETE = do_MOVE = do_COPY = do_PROPFIND = answer


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def leave_with_parent(parent):
    # A test that dies without stopping the server must not leave it behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=leave_with_parent, args=(os.getppid(),), daemon=True).start()
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
# Served from a thread of its own, so a handler may stop it and the process stays.
threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Event().wait()
