#!/usr/bin/env python3
"""Throw-away RFC 3161 time-stamp server for the signing test: plain HTTP on loopback, answers each
POSTed time-stamp query through `openssl ts -reply` with a TSA certificate made at start, issued by a
root of its own (tests/lib/test-signer.sh).

Usage: tsa_server.py FOLDER   (FOLDER receives the key, certificate and configuration; the chosen port
is printed as the first line on standard output)."""
import http.server
import os
import subprocess
import sys
import tempfile

folder = os.path.abspath(sys.argv[1])
key, cert, config = (os.path.join(folder, name) for name in ("tsa.key", "tsa.pem", "tsa.cnf"))
signer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "test-signer.sh")
root = os.path.join(folder, "root")
subprocess.run(["bash", signer, "ca", root, "/CN=Brivanta test TSA root", "2"], check=True, capture_output=True)
# openssl ts signs only with a certificate whose one extended key usage, time stamping, is critical.
subprocess.run(["bash", signer, "signer", "--out", folder, root, "tsa", "/CN=Brivanta test TSA", "2",
                "critical,timeStamping"], check=True, capture_output=True)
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
