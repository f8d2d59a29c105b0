#!/usr/bin/env bash
# The window acceptance suite in a network namespace of its own with only loopback up, so nothing
# the till or its web engine sends can leave the machine, on a private X display (xvfb-run -a)
# large enough for the till's maximised window.
#
# Usage: run.sh [test file of e2e-desktop] [screen WIDTHxHEIGHT]; the sale at 1600x1000 by default.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
node=${POS_NODE:-node}
suite=${1:-sale.test.mjs}
screen=${2:-1600x1000}
if [ "${POS_E2E_IN_NAMESPACE:-}" != 1 ]; then
  # As root (CI) a plain network namespace; otherwise one inside a user namespace of its own.
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- env POS_E2E_IN_NAMESPACE=1 bash "$0" "$@"
  fi
  exec unshare -rn -- env POS_E2E_IN_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up
# xvfb-run's authority file and every temporary folder of the run live in a folder of the run's
# own: a cleaner of the shared /tmp cannot pull them away (xvfb-run then fails its clean-up and
# leaves its Xvfb running), and nothing is left behind.
private_tmp=$(mktemp -d "${TMPDIR:-/tmp}/pos-acceptance-run-XXXXXX")
# A run's private print server starts its backend as user lp, which passes through this folder.
chmod 711 "$private_tmp"
export TMPDIR=$private_tmp
export POS_E2E_EXISTING_DISPLAY=1
export POS_E2E_SCREEN=$screen
status=0
xvfb-run -a -s "-screen 0 ${screen}x24" \
  "$node" --test --test-concurrency=1 "$here/$suite" || status=$?
rm -rf "$private_tmp"
exit "$status"
