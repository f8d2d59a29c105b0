#!/usr/bin/env bash
# The window acceptance suite in a network namespace of its own with only loopback up, so nothing
# the till or its web engine sends can leave the machine, on a private X display (xvfb-run -a)
# large enough for the till's maximised window.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
node=${POS_NODE:-node}
if [ "${POS_E2E_IN_NAMESPACE:-}" != 1 ]; then
  # As root (CI) a plain network namespace; otherwise one inside a user namespace of its own.
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- env POS_E2E_IN_NAMESPACE=1 bash "$0" "$@"
  fi
  exec unshare -rn -- env POS_E2E_IN_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up
export POS_E2E_EXISTING_DISPLAY=1
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  "$node" --test --test-concurrency=1 "$here/sale.test.mjs"
