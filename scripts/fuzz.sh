#!/usr/bin/env bash
# Runs the fuzz targets of build/fuzz from their seed corpora (fuzz/corpus/<target>), each for a
# number of inputs (default 2000) or, written as "<seconds>s", for that long; after the budget,
# target names choose some (default: all). A target with a dictionary (fuzz/dict/<target>.dict)
# runs with it and with the integer edges of fuzz/dict/numbers.dict. A finding (a crash, a report
# of the address or the undefined-behaviour sanitizer, a timeout, a leak where the leak checker
# runs, a broken check of the target) fails the run: the script shows the report with its whole
# stack, keeps the input in build/fuzz/findings/<target>/ and says where. Where the fuzzer could not
# write the input itself (under an emulator a fatal signal's handler can fault before it does), the
# run is made again with the same seed, writing each input to a file before running it, and the
# last one written is the one kept. MOX_FUZZ_SEED=<n> sets the seed of every run. Each target's
# log is build/fuzz/logs/<target>.log (the second run's <target>.rerun.log); the last line of its
# figures is shown.
# New inputs a run finds, and the files a target writes its input to, go to a temporary folder that
# is removed however the run ends: the seeds in the repository change only by hand
# (fuzz/make_seeds.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
budget=${1:-2000}
[ $# -gt 0 ] && shift
case "$budget" in
  *s) limit=(-max_total_time="${budget%s}") ;;
  *) limit=(-runs="$budget") ;;
esac
# No reloading of the corpus folder, so that a run with the same seed makes the same inputs.
options=(-max_len=4096 -timeout=20 -print_final_stats=1 -reload=0)
# MOX_FUZZ_SEED repeats a run: the same seed makes the same inputs.
if [ -n "${MOX_FUZZ_SEED:-}" ]; then
  options+=(-seed="$MOX_FUZZ_SEED")
fi
# the address sanitizer's leak checker hangs under the emulator (see scripts/with-x86.sh)
if [ "${MOX_EMULATED:-0}" = 1 ]; then
  options+=(-detect_leaks=0)
fi
# The undefined-behaviour sanitizer's reports with their stack, as the address sanitizer's come.
# A fatal signal's stack is walked by its frame pointers: under the emulator the other walk faults
# in the signal handler, which then neither prints the stack nor lets the fuzzer write the input.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export ASAN_OPTIONS=fast_unwind_on_fatal=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in "$root"/build/fuzz/*Fuzz; do
    targets+=("$(basename "$target")")
  done
fi

# The sanitizer's or the fuzzer's report in a log (or the stack a broken check prints before it
# aborts): from its first line through its summary, the whole stack included (the shadow-byte
# legend after the summary is left out).
report() {
  awk '/ERROR: |runtime error: |ALARM: working on the last Unit|^    #0 / { shown = 1 }
       shown { print; if (/^SUMMARY: / || ++lines == 150) exit }' "$1"
}

# Runs one target into a log: target, log, fresh corpus folder, then options of this run.
run() {
  local name=$1 log=$2 corpus=$3
  shift 3
  rm -rf "$corpus"
  mkdir -p "$corpus"
  # Files a target makes for its input (the demo file reader's 1 MiB demo) go to the work folder,
  # which goes however the target ends.
  TMPDIR=$work "$root/build/fuzz/$name" "${options[@]}" "${dictionary[@]}" -seed_inputs="$list" "$@" "$corpus" >"$log" 2>&1
}

mkdir -p "$root/build/fuzz/logs"
work=
trap 'rm -rf "$work"' EXIT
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
  dictionary=()
  if [ -f "$root/fuzz/dict/$name.dict" ]; then
    cat "$root/fuzz/dict/numbers.dict" "$root/fuzz/dict/$name.dict" >"$work/dict"
    dictionary=(-dict="$work/dict")
  fi
  echo "fuzz: $name for $budget"
  # The seeds by name: a 32-bit program under the emulator lists no folder (its directory reads
  # fail on the host's 64-bit entry offsets), and libFuzzer would start from nothing.
  files=("$seeds"/*)
  list=$(IFS=,; echo "${files[*]}")
  rc=0
  started=$SECONDS
  run "$name" "$log" "$work/corpus" "${limit[@]}" -artifact_prefix="$findings/" || rc=$?
  if [ "$rc" = 0 ]; then
    rm -rf "$work"
    grep -E '^#[0-9]+' "$log" | tail -1 || true
    continue
  fi
  report "$log" | grep . || tail -40 "$log"
  kept=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
  seed=$(sed -n 's/^INFO: Seed: \([0-9]*\).*/\1/p' "$log" | head -1)
  if [ -z "$kept" ] && [ -n "$seed" ]; then
    rerun=$root/build/fuzz/logs/$name.rerun.log
    # The same inputs in the same order, each written before it runs; every input costs two more
    # writes, so a run limited by time gets ten times as long.
    case "$budget" in
      *s) again=(-max_total_time=$(((SECONDS - started) * 10 + 60))) ;;
      *) again=("${limit[@]}") ;;
    esac
    echo "fuzz: $name wrote no input: running it again with -seed=$seed, keeping each input (log: $rerun)" >&2
    rerc=0
    MOX_FUZZ_KEEP_INPUT=$work/input run "$name" "$rerun" "$work/corpus" "${again[@]}" -seed="$seed" \
      -artifact_prefix="$findings/" || rerc=$?
    kept=$(sed -n 's/.*Test unit written to //p' "$rerun" | tail -1)
    if [ -z "$kept" ] && [ "$rerc" != 0 ] && [ -f "$work/input" ]; then
      kept=$findings/crash-$(sha1sum "$work/input" | cut -d' ' -f1)
      cp "$work/input" "$kept"
    fi
    if [ "$rerc" = 0 ]; then
      echo "fuzz: $name: the second run with the same seed found nothing" >&2
    fi
  fi
  rm -rf "$work"
  echo "fuzz: $name FAILED (exit $rc); the input is kept in ${kept:-(none written: see $log)}" >&2
  exit 1
done
