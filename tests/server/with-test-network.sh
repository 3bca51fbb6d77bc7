#!/usr/bin/env bash
# Runs a command with what the HTTPS test server (TestServer.psm1) needs from outside the process:
# a test CA made now and trusted through SSL_CERT_FILE, which .NET on Linux reads at start-up, and
# private network and mount namespaces: the server then has 127.0.0.1:443 to itself, its host names go
# into a private /etc/hosts, and whatever the command leaves running is ended with the namespace.
# Without them (not root, or no unshare) it refuses with one line and runs nothing: the machine's own
# /etc/hosts and ports are never touched.
# Usage: tests/server/with-test-network.sh COMMAND [ARG ...]
set -euo pipefail

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null ||
   ! unshare --net --mount --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  echo "tests/server/with-test-network.sh: the test network needs root and unshare (util-linux) with ip (iproute2), for private network and mount namespaces"
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brivanta-test-ca.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$(dirname "${BASH_SOURCE[0]}")/../lib/test-signer.sh" ca "$work" "/CN=Brivanta test CA $(date +%s)" 2

bundle=/etc/ssl/certs/ca-certificates.crt
if [ -f "$bundle" ]; then cat "$bundle" "$work/ca.pem" > "$work/trust.pem"; else cp "$work/ca.pem" "$work/trust.pem"; fi
export SSL_CERT_FILE="$work/trust.pem"
export TEST_SERVER_CA_DIR="$work"

isolated() {
  unshare --net --mount --pid --fork --kill-child --mount-proc bash -c '
    set -e
    ip link set lo up
    cp /etc/hosts "$TEST_SERVER_CA_DIR/hosts"
    mount --bind "$TEST_SERVER_CA_DIR/hosts" /etc/hosts
    export TEST_SERVER_PRIVATE_NETWORK=1
    exec "$@"' bash "$@"
}

set +e; isolated "$@"; rc=$?; set -e
exit "$rc"
