#!/usr/bin/env python3
"""Broken servers for --check, one fault each, on ADDRESS port 443 until killed:

  fault_server.py plain ADDRESS          answers plain HTTP (no TLS) to every request
  fault_server.py hung ADDRESS           accepts every connection and never says a word
  fault_server.py stall CERT KEY ADDRESS completes the first TLS handshake with CERT, then accepts
                                         and never says a word (so a second handshake stalls)

Prints "ready" once it listens."""
import socket
import ssl
import sys
import threading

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


while True:
    connection, _ = listener.accept()
    if mode == "plain":
        threading.Thread(target=answer_plain, args=(connection,), daemon=True).start()
    elif mode == "stall" and first:
        first = False
        threading.Thread(target=answer_tls, args=(connection,), daemon=True).start()
    else:
        held.append(connection)
