#!/usr/bin/env bash
# Runs every fuzz target for a bounded number of inputs (default 2000); longer runs are by hand.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2000}
shopt -s nullglob
for target in "$root"/build/fuzz/*Fuzz; do
  corpus=$(mktemp -d)
  echo "fuzz: $(basename "$target") for $runs inputs"
  "$target" -runs="$runs" -max_len=4096 -timeout=20 "$corpus" >/dev/null 2>"$corpus.log" || { tail -30 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
