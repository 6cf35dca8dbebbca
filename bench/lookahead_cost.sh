#!/bin/sh
# Time and peak memory (maximum resident set size, from /usr/bin/time -v) of
# lookahead scans whose walks fall back far, against the goals:
#   cycle k    A a and B (a{k})+b over a run of a's: every walk of k phases
#              reads to the run's end and fails there (k = 16 over 1 MiB:
#              under 0.5 s and 64 MB; k = 1000 over 128 KiB: under 2 s and
#              256 MB);
#   long run   A a and AB a+b over 100 MB of a's: the first walk reads the
#              whole run and gives it back (at most 3 times the input for
#              the narrow stream: QuorScan through the file stream and the
#              driver, which reads the file into a string first);
#   skip set   the same table over "a " repeated to 16 MB, the blank in the
#              skip set (bench/quor_tokens.cpp --skip-blanks): every skipped
#              blank of the stretch given back keeps its place (at most 3
#              times the input);
#   derived    A a and AB a+b over 4, 8, 16 and 32 KiB of a's, scanned by a
#              class derived from CQuorScanner that overrides nothing
#              (bench/quor_tokens.cpp --derived), pulled and pushed in
#              chunks of 4 KiB: the general walk keeps the record too, so
#              the time doubles with the input (no goal: the table shows
#              the growth); and QuorTableGen --trace -L, a derived scanner
#              that observes every step, with the lines of its trace
#              (one run, up to QUOR_TRACE_MAX_KIB KiB, default 32).
# Each run is pinned to one core; the figure is the median of RUNS runs.
#
# Usage: bench/lookahead_cost.sh BUILD_DIR [RUNS] [LONG_MB]
#   BUILD_DIR  a release build with QuorScan, QuorScannerTest, QuorTableGen
#   RUNS       runs of each row (default 3)
#   LONG_MB    the long run's size in MB (default 100)
set -eu

build=${1:?usage: lookahead_cost.sh BUILD_DIR [RUNS] [LONG_MB]}
runs=${2:-3}
long_mb=${3:-100}
scan=$build/scan/QuorScan
driver=$build/QuorScannerTest
tablegen=$build/tablegen/QuorTableGen
core=${QUOR_BENCH_CORE:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_of_a() { head -c "$1" /dev/zero | tr '\0' a >"$2"; }
for k in 16 1000; do
  printf 'A a\nB (a{%s})+b\n' "$k" >"$work/k$k.rules"
  "$tablegen" "$work/k$k.rules" -o "$work/k$k.ltbl"
done
printf 'A a\nAB a+b\n' >"$work/ab.rules"
"$tablegen" "$work/ab.rules" -o "$work/ab.ltbl"
src=$(cd "$(dirname "$0")/.." && pwd)
${CXX:-g++} -O2 -std=c++17 -I"$src/scanner/include" -I"$build/include" -I"$src/bench" \
  -o "$work/quor_tokens" "$src/bench/quor_tokens.cpp" "$build/libQuorScanner.a"
yes 'a ' | tr -d '\n' | head -c 16000000 >"$work/askip" || true  # yes ends on SIGPIPE
run_of_a 1048576 "$work/a1m"
run_of_a 131072 "$work/a128k"
run_of_a $((long_mb * 1000000)) "$work/along"
for k in 4 8 16 32; do run_of_a $((k * 1024)) "$work/a${k}k"; done

# median seconds and median peak KB of RUNS runs of the command given
measure() {
  i=0
  : >"$work/t"
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f '%e %M' -o "$work/one" taskset -c "$core" "$@" >/dev/null
    cat "$work/one" >>"$work/t"
    i=$((i + 1))
  done
  s=$(cut -d' ' -f1 "$work/t" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  kb=$(cut -d' ' -f2 "$work/t" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$s $kb"
}

# row NAME GOAL_S GOAL_KB COMMAND...: a goal of - is not judged
row() {
  name=$1 goal_s=$2 goal_kb=$3
  shift 3
  set -- $(measure "$@")
  verdict=PASS
  if [ "$goal_s" != - ] && awk -v a="$1" -v b="$goal_s" 'BEGIN { exit !(a >= b) }'; then verdict=MISS; fi
  if [ "$goal_kb" != - ] && [ "$2" -ge "$goal_kb" ]; then verdict=MISS; fi
  [ "$goal_s$goal_kb" = -- ] && verdict=-
  printf '| %s | %s | %s | %s s, %s KB | %s |\n' "$name" "$1" "$2" "$goal_s" "$goal_kb" "$verdict"
}

long_kb=$((long_mb * 1000000 * 3 / 1024))
echo "| row | seconds | peak KB | goal | |"
echo "|---|---:|---:|---|---|"
row "cycle 16, 1 MiB" 0.5 65536 "$scan" --count -L "$work/k16.ltbl" "$work/a1m"
row "cycle 1000, 128 KiB" 2 262144 "$scan" --count -L "$work/k1000.ltbl" "$work/a128k"
row "long run, ${long_mb} MB, QuorScan" - "$long_kb" "$scan" --count -L "$work/ab.ltbl" "$work/along"
row "long run, ${long_mb} MB, QuorScan --utf8" - - "$scan" --count -L --utf8 "$work/ab.ltbl" "$work/along"
row "long run, ${long_mb} MB, driver" - "$long_kb" "$driver" -L -l "$work/ab.ltbl" -f "$work/along"
row "skip set, 16 MB of 'a '" - 46875 "$work/quor_tokens" "$work/ab.ltbl" "$work/askip" --lookahead --skip-blanks

# median seconds of RUNS pinned runs, to the millisecond
seconds() {
  i=0
  : >"$work/t"
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s.%N)
    taskset -c "$core" "$@" >/dev/null
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{printf "%.3f\n", $2 - $1}' >>"$work/t"
    i=$((i + 1))
  done
  sort -n "$work/t" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

echo
echo "| a's | derived, pull s | derived, push 4 KiB s | trace -L s | trace lines |"
echo "|---:|---:|---:|---:|---:|"
for k in 4 8 16 32; do
  in=$work/a${k}k
  pull=$(seconds "$work/quor_tokens" "$work/ab.ltbl" "$in" --lookahead --views --derived)
  push=$(seconds "$work/quor_tokens" "$work/ab.ltbl" "$in" --lookahead --views --derived --push 4096)
  trace_s=- lines=-
  if [ "$k" -le "${QUOR_TRACE_MAX_KIB:-32}" ]; then
    t0=$(date +%s.%N)
    lines=$(taskset -c "$core" "$tablegen" --trace "$work/ab.ltbl" "$in" -L | wc -l)
    t1=$(date +%s.%N)
    trace_s=$(echo "$t0 $t1" | awk '{printf "%.3f", $2 - $1}')
  fi
  printf '| %s KiB | %s | %s | %s | %s |\n' "$k" "$pull" "$push" "$trace_s" "$lines"
done
