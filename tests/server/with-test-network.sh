#!/usr/bin/env bash
# Runs a command with what the HTTPS test server (TestServer.psm1) needs from outside the process:
# a test CA made now and trusted through SSL_CERT_FILE, which .NET on Linux reads at start-up, and,
# where the kernel allows it, private network and mount namespaces: the server then has 127.0.0.1:443
# to itself, its host names go into a private /etc/hosts, and whatever the command leaves running is
# ended with the namespace. Elsewhere the fixture adds its names to the real /etc/hosts (as root).
# Usage: tests/server/with-test-network.sh COMMAND [ARG ...]
set -euo pipefail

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

if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare --net --mount --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  set +e; isolated "$@"; rc=$?; set -e
else
  set +e; "$@"; rc=$?; set -e
fi
exit "$rc"
