#!/usr/bin/env python3
"""A TCP relay on loopback whose uplink is slow: what the client sends reaches the server at
RATE bytes per second, what the server sends comes back at once. It reads little at a time into
a small receive buffer, so the client's writes stall as on a slow office uplink.
Usage: slow_relay.py LISTEN_PORT TARGET_PORT RATE"""
import socket
import sys
import threading
import time

listen_port, target_port, rate = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
CHUNK = 4096


def pump(src, dst, limited):
    try:
        while True:
            data = src.recv(CHUNK)
            if not data:
                break
            dst.sendall(data)
            if limited:
                time.sleep(len(data) / rate)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, CHUNK)
server.bind(("127.0.0.1", listen_port))
server.listen(16)
print("listening", flush=True)
while True:
    client, _ = server.accept()
    upstream = socket.create_connection(("127.0.0.1", target_port))
    threading.Thread(target=pump, args=(client, upstream, True), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, False), daemon=True).start()
