#!/usr/bin/env python3
"""Broken servers for --check, one fault each, on ADDRESS port 443 until killed:

  fault_server.py plain ADDRESS          answers plain HTTP (no TLS) to every request
  fault_server.py hung ADDRESS           accepts every connection and never says a word
  fault_server.py stall CERT KEY ADDRESS completes the first TLS handshake with CERT, then accepts
                                         and never says a word (so a second handshake stalls)
  fault_server.py bursts CERT KEY ROOT ADDRESS
                                         serves the files under ROOT over TLS with CERT; a body of
                                         any other file than a .json one comes in two bursts, 40 s apart

Prints "ready" once it listens."""
import os
import socket
import ssl
import sys
import threading
import time

mode = sys.argv[1]
address = sys.argv[-1]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, 443))
listener.listen(16)
print("ready", flush=True)
held = []
first = True


def answer_plain(connection):
    try:
        connection.recv(4096)
        connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    finally:
        connection.close()


def answer_tls(connection):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            tls.recv(4096)
    except (ssl.SSLError, OSError):
        pass


def answer_bursts(connection):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    try:
        with context.wrap_socket(connection, server_side=True) as tls:
            request = tls.recv(4096).decode("latin-1")
            path = os.path.join(sys.argv[4], request.split(" ")[1].lstrip("/"))
            if not os.path.isfile(path):
                tls.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            with open(path, "rb") as served:
                body = served.read()
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
            if path.endswith(".json"):
                tls.sendall(body)
                return
            tls.sendall(body[:1000])
            time.sleep(40)
            tls.sendall(body[1000:])
    except (ssl.SSLError, OSError):
        pass


while True:
    connection, _ = listener.accept()
    if mode == "bursts":
        threading.Thread(target=answer_bursts, args=(connection,), daemon=True).start()
    elif mode == "plain":
        threading.Thread(target=answer_plain, args=(connection,), daemon=True).start()
    elif mode == "stall" and first:
        first = False
        threading.Thread(target=answer_tls, args=(connection,), daemon=True).start()
    else:
        held.append(connection)
