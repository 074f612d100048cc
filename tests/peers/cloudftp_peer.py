#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the CloudFTP web service.

  cloudftp_peer.py --make-certs DIR     writes ca.pem, server.pem, server.key (CA-signed, 127.0.0.1)
  cloudftp_peer.py --state DIR --tls DIR  serves until killed

State folder:
  port             written once listening (the chosen loopback port)
  files/           "/getFile" serves files from here by listed name; "/getFileList" lists them
  behaviour.json   read at every request; every key optional:
                   {"account": {"status": 200, "body": "user:::pass", "delay": 0},
                    "list":    {"status": 200, "body": "a:::b", "delay": 0},
                    "files":   {"<listed name>": {"status": 200, "body": "...", "delay": 0,
                                                  "stall": 0}}}
                   delay: seconds before answering; stall: seconds of silence after half the body.
                   A "files" entry takes precedence over files/ (and serves names with "/").
  requests.jsonl   one line per request: {"path", "form": [[name, value], ...], "headers"}
"""
import argparse
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=cloudftp test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Peer:
    def __init__(self, state):
        self.state = state
        self.lock = threading.Lock()

    def behaviour(self):
        try:
            with open(os.path.join(self.state, "behaviour.json"), "rb") as f:
                return json.loads(f.read() or b"{}")
        except FileNotFoundError:
            return {}

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.lock, open(os.path.join(self.state, "requests.jsonl"), "a",
                             encoding="utf-8") as f:
            f.write(line)
            f.flush()

    def files_folder(self):
        return os.path.join(self.state, "files")

    def listed_names(self):
        folder = self.files_folder()
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def file_answer(self, name, behaviour):
        files = behaviour.get("files", {})
        if name in files:
            entry = dict(files[name])
            entry.setdefault("status", 200)
            return entry
        path = os.path.join(self.files_folder(), name)
        if "/" not in name and name not in ("", ".", "..") and os.path.isfile(path):
            with open(path, "rb") as f:
                return {"status": 200, "bytes": f.read()}
        return {"status": 404, "body": ""}


def handler_for(peer):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length).decode("utf-8", "replace")
            form = urllib.parse.parse_qsl(raw, keep_blank_values=True)
            peer.record({"path": self.path, "form": form,
                         "headers": {k.lower(): v for k, v in self.headers.items()}})
            behaviour = peer.behaviour()
            fields = dict(form)
            if self.path == "/createHelperFTPUser":
                answer = behaviour.get("account", {"status": 200, "body": "user:::password"})
            elif self.path == "/getFileList":
                answer = behaviour.get("list", {"status": 200,
                                                "body": ":::".join(peer.listed_names())})
            elif self.path == "/getFile":
                answer = peer.file_answer(fields.get("filename", ""), behaviour)
            else:
                answer = {"status": 404, "body": ""}
            self.answer(answer)

        def answer(self, answer):
            time.sleep(float(answer.get("delay", 0)))
            body = answer.get("bytes")
            if body is None:
                body = str(answer.get("body", "")).encode("utf-8")
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", answer.get("content_type", "text/plain; charset=utf-8"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            stall = float(answer.get("stall", 0))
            try:
                if stall > 0:
                    half = len(body) // 2
                    self.wfile.write(body[:half])
                    self.wfile.flush()
                    time.sleep(stall)
                    self.wfile.write(body[half:])
                else:
                    self.wfile.write(body)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

    return Handler


def serve(state, tls):
    os.makedirs(os.path.join(state, "files"), exist_ok=True)
    peer = Peer(state)
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler_for(peer))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls, "server.pem"), os.path.join(tls, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port_file = os.path.join(state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-certs")
    parser.add_argument("--state")
    parser.add_argument("--tls")
    args = parser.parse_args()
    if args.make_certs:
        make_certs(args.make_certs)
    elif args.state and args.tls:
        serve(args.state, args.tls)
    else:
        parser.error("--make-certs DIR, or --state DIR --tls DIR")


if __name__ == "__main__":
    sys.exit(main())
