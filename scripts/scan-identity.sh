#!/usr/bin/env bash
# Scans generated markets with the built tool and writes every opportunity, of the scan and of
# pool updates after it, as JSON lines with the points in time removed, so that two builds can
# be compared byte for byte:
#   scripts/scan-identity.sh OUT_DIR [BUILD_DIR]     (BUILD_DIR defaults to build/release)
#   diff -r BASELINE_DIR OUT_DIR
set -euo pipefail

out=${1:?usage: scripts/scan-identity.sh OUT_DIR [BUILD_DIR]}
build=${2:-build/release}
seeds=${SEEDS:-$(seq 1 20)}
sizes=${SIZES:-1000 20000}

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The record's keys are sorted: a time key is first in its object or follows a comma.
times='"(detected_at|expires_at|timestamp)":-?[0-9]+'

for pools in $sizes; do
  for seed in $seeds; do
    name="$out/seed$seed-pools$pools"
    "$build/generate_market" "$seed" "$pools" "$work/market.jsonl" "$work/updates.jsonl"
    "$build/arbmath" scan --market "$work/market.jsonl" --updates "$work/updates.jsonl" \
      --base WETH,USDC,DAI --max-hops 3 --gas-price 1 --json --explain 2>"$name.stderr" |
      sed -E "s/,$times//g; s/$times,//g" >"$name.jsonl"
  done
done
