#!/usr/bin/env python3
"""Holds idle keep-alive connections and open event streams against a server
until killed. Usage: hold.py PORT IDLE STREAMS IDLE_PATH STREAM_PATH [SESSION]
(SESSION: the session cookie the streams are opened with)"""
import socket, sys, time, selectors

port, idle, streams = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
idle_path, stream_path = sys.argv[4], sys.argv[5]
cookie = f"Cookie: session={sys.argv[6]}\r\n" if len(sys.argv) > 6 and sys.argv[6] else ""
sel = selectors.DefaultSelector()
socks = []
for i in range(idle + streams):
    s = socket.create_connection(("127.0.0.1", port))
    path = idle_path if i < idle else stream_path
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\n{cookie if i >= idle else ''}\r\n".encode())
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
    socks.append(s)
print(f"holding {idle} idle connections and {streams} streams", flush=True)
while True:
    for key, _ in sel.select(timeout=1):
        try:
            if not key.fileobj.recv(65536):
                sel.unregister(key.fileobj)
        except BlockingIOError:
            pass
