#!/usr/bin/env python3
"""HTTP(S) test peer: answers from a JSON routes file and logs every request as one JSON line.

Usage: https_peer.py [--host 127.0.0.1] [--port 0] [--cert FILE --key FILE] [--routes FILE] [--log FILE]

The first line on standard output is "PORT <n>". The routes file is read again for every request:
  {"/path": {"status": 200, "body": "text" | "body_hex": "..." | "body_file": "/abs",
             "content_type": "...", "headers": {"X-A": "1"}, "delay": 0.5,
             "redirect": "https://...", "chunked_delay": 0.1, "chunk_size": 16, "drop": false,
             "endless": false},
   "/seq": [{...}, {...}]}
"endless" sends the body over and over, chunked, until the client goes away.
A list answers its entries in turn and repeats the last one; it starts over when its content
changes. Unknown paths get 404.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE_LOCK = threading.Lock()
SEQUENCES = {}  # path -> [route list text, next index]


def load_routes(path):
    if not path:
        return {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            routes = json.load(f)
        return routes if isinstance(routes, dict) else {}
    except (OSError, ValueError):
        return {}


def pick_route(routes, path, query):
    route = None
    if query and (path + "?" + query) in routes:
        key = path + "?" + query
    else:
        key = path
    route = routes.get(key)
    if isinstance(route, list):
        if not route:
            return None
        text = json.dumps(route, sort_keys=True)
        with STATE_LOCK:
            state = SEQUENCES.get(key)
            if state is None or state[0] != text:
                state = [text, 0]
                SEQUENCES[key] = state
            index = min(state[1], len(route) - 1)
            state[1] += 1
        return route[index]
    return route


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestPeer/1.0"

    def log_message(self, format, *args):  # keep stderr quiet
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def _log(self, path, query, body):
        log_file = self.server.log_file
        if not log_file:
            return
        entry = {
            "method": self.command,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
            "body_hex": body.hex(),
        }
        ctype = self.headers.get("Content-Type", "")
        if ctype.split(";")[0].strip().lower() == "application/x-www-form-urlencoded":
            entry["form"] = [list(p) for p in urllib.parse.parse_qsl(
                body.decode("latin-1"), keep_blank_values=True, encoding="utf-8", errors="replace")]
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with STATE_LOCK:
            with open(log_file, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()

    def _handle(self):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, parsed.query
        body = self._read_body()
        self._log(path, query, body)
        route = pick_route(load_routes(self.server.routes_file), path, query)
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        if route.get("drop"):
            self.close_connection = True
            try:
                # Over TLS the end is announced first (close_notify), so that every client sees
                # an empty reply: curl with OpenSSL 3.5 (Debian 13) takes an end without it for
                # a receive error, exit 56 instead of 52. unwrap() then waits for the client's
                # own close_notify or for it to close the connection, which it does at once.
                if isinstance(self.connection, ssl.SSLSocket):
                    self.connection.unwrap()
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return

        if "body_hex" in route:
            payload = bytes.fromhex(route["body_hex"])
        elif "body_file" in route:
            with open(route["body_file"], "rb") as f:
                payload = f.read()
        else:
            payload = str(route.get("body", "")).encode("utf-8")

        status = int(route.get("status", 302 if route.get("redirect") else 200))
        self.send_response(status)
        self.send_header("Content-Type", route.get("content_type", "text/plain; charset=utf-8"))
        if route.get("redirect"):
            self.send_header("Location", route["redirect"])
        for name, value in (route.get("headers") or {}).items():
            self.send_header(name, str(value))
        if route.get("endless") and self.command != "HEAD":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = (payload or b"x") * max(1, 65536 // max(1, len(payload)))
            chunk = b"%x\r\n%s\r\n" % (len(piece), piece)
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass  # the client stopped reading: the point of the route
            return
        slow = route.get("chunked_delay")
        if slow is not None and self.command != "HEAD":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            size = max(1, int(route.get("chunk_size", 16)))
            for i in range(0, len(payload), size):
                piece = payload[i:i + size]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(float(slow))
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)
        self.wfile.flush()

    def _safe_handle(self):
        try:
            self._handle()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    do_GET = _safe_handle
    do_POST = _safe_handle
    do_HEAD = _safe_handle
    do_PUT = _safe_handle
    do_DELETE = _safe_handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, tls_context, routes_file, log_file):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        self.tls_context = tls_context
        self.routes_file = routes_file
        self.log_file = log_file
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a slow or failing
        # client never holds up accept().
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            try:
                super().finish_request(request, client_address)
            finally:
                try:
                    request.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                request.close()
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-request are normal in tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--routes")
    parser.add_argument("--log")
    args = parser.parse_args()

    context = None
    if args.cert or args.key:
        if not (args.cert and args.key):
            parser.error("--cert and --key go together")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    server = Server((args.host, args.port), context,
                    os.path.abspath(args.routes) if args.routes else None,
                    os.path.abspath(args.log) if args.log else None)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
