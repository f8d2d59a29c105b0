#!/usr/bin/env bash
# Sets the machine up, builds the bench and runs it: the sale, product search and sales reports
# through the till's API beside the same work on the raw store. Arguments go to pos_bench (--seed,
# --products, --orders, --sale-samples, --search-samples, --report-samples, --out). Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
# setup.sh builds every target into build/, pos_bench among them.
bash scripts/setup.sh
exec build/pos_bench "$@"
