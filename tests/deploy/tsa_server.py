#!/usr/bin/env python3
"""Throw-away RFC 3161 time-stamp server for the signing test: plain HTTP on loopback, answers each
POSTed time-stamp query through `openssl ts -reply` with a self-signed TSA certificate made at start.

Usage: tsa_server.py FOLDER   (FOLDER receives the key, certificate and configuration; the chosen port
is printed as the first line on standard output)."""
import http.server
import os
import subprocess
import sys
import tempfile

folder = os.path.abspath(sys.argv[1])
key, cert, config = (os.path.join(folder, name) for name in ("tsa.key", "tsa.pem", "tsa.cnf"))
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                "-subj", "/CN=Brivanta test TSA", "-addext", "extendedKeyUsage=critical,timeStamping",
                "-keyout", key, "-out", cert], check=True, capture_output=True)
with open(os.path.join(folder, "serial"), "w") as serial:
    serial.write("01\n")
with open(config, "w") as out:
    out.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {cert}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")


class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as work:
            query_file, reply_file = os.path.join(work, "query"), os.path.join(work, "reply")
            with open(query_file, "wb") as out:
                out.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file,
                            "-out", reply_file], check=True, capture_output=True)
            with open(reply_file, "rb") as reply:
                body = reply.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_address[1], flush=True)
server.serve_forever()
