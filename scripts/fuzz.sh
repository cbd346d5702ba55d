#!/usr/bin/env bash
# Runs the fuzz targets of build/fuzz from their seed corpora (fuzz/corpus/<target>), each for a
# number of inputs (default 2000) or, written as "<seconds>s", for that long; after the budget,
# target names choose some (default: all). A finding (a crash, a report of the address or the
# undefined-behaviour sanitizer, a timeout, a leak where the leak checker runs, a broken check of the
# target) fails the run: its input is kept in build/fuzz/findings/<target>/ and the script says
# where. Each target's log is build/fuzz/logs/<target>.log; the last line of its figures is shown.
# New inputs a run finds go to a temporary folder: the seeds in the repository change only by hand
# (fuzz/make_seeds.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
budget=${1:-2000}
[ $# -gt 0 ] && shift
case "$budget" in
  *s) limit=(-max_total_time="${budget%s}") ;;
  *) limit=(-runs="$budget") ;;
esac
options=(-max_len=4096 -timeout=20 -print_final_stats=1)
# the address sanitizer's leak checker hangs under the emulator (see scripts/with-x86.sh)
if [ "${MOX_EMULATED:-0}" = 1 ]; then
  options+=(-detect_leaks=0)
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in "$root"/build/fuzz/*Fuzz; do
    targets+=("$(basename "$target")")
  done
fi
mkdir -p "$root/build/fuzz/logs"
for name in "${targets[@]}"; do
  seeds=$root/fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $name has no seed corpus (fuzz/corpus/$name)" >&2
    exit 1
  fi
  findings=$root/build/fuzz/findings/$name
  log=$root/build/fuzz/logs/$name.log
  work=$(mktemp -d)
  mkdir -p "$findings"
  echo "fuzz: $name for $budget"
  rc=0
  # The seeds by name: a 32-bit program under the emulator lists no folder (its directory reads
  # fail on the host's 64-bit entry offsets), and libFuzzer would start from nothing.
  files=("$seeds"/*)
  list=$(IFS=,; echo "${files[*]}")
  "$root/build/fuzz/$name" "${limit[@]}" "${options[@]}" -artifact_prefix="$findings/" -seed_inputs="$list" \
    "$work" >"$log" 2>&1 || rc=$?
  rm -rf "$work"
  if [ "$rc" != 0 ]; then
    tail -40 "$log"
    kept=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    echo "fuzz: $name FAILED (exit $rc); the input is kept in ${kept:-(none written: see $log)}" >&2
    exit 1
  fi
  grep -E '^#[0-9]+' "$log" | tail -1 || true
done
