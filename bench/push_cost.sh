#!/bin/sh
# Push scans against one pull scan of the same text: the C corpus (64 MiB
# of headers, bench_gen corpus) scanned with the clike table through the
# queries that copy nothing, once from a string stream and once fed in
# chunks of 4 KiB and of 64 KiB to a push stream (bench/quor_tokens.cpp
# --push), in both lookahead modes. Every push row must print the pull
# row's tally line. Goal: a push row within 1.2 times its pull row. Each
# run is pinned to one core; the rows alternate round by round, and a
# push row's figure is the median of its RUNS ratios to the pull run of
# the same round. With
# PROFILE set to 1, also the instruction counts (valgrind) of each row on
# the corpus's first 4 MiB.
#
# Usage: bench/push_cost.sh BUILD_DIR [RUNS] [PROFILE]
#   BUILD_DIR  a release build with libQuorScanner.a and QuorTableGen
#   RUNS       runs of each row (default 5)
set -eu

build=${1:?usage: push_cost.sh BUILD_DIR [RUNS] [PROFILE]}
runs=${2:-5}
profile=${3:-0}
core=${QUOR_BENCH_CORE:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cxx="${CXX:-g++} -O2 -std=c++17 -I$src/bench"
$cxx -o "$work/bench_gen" "$src/bench/bench_gen.cpp"
$cxx -I"$src/scanner/include" -I"$build/include" -o "$work/quor_tokens" \
  "$src/bench/quor_tokens.cpp" "$build/libQuorScanner.a"
"$build/tablegen/QuorTableGen" "$src/examples/clike/clike.rules" -o "$work/clike.ltbl"
"$work/bench_gen" corpus /usr/include "$work/corpus.txt" $((64 * 1024 * 1024)) 2>/dev/null
head -c $((4 * 1024 * 1024)) "$work/corpus.txt" >"$work/prefix.txt"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
once() {  # seconds of one pinned run of quor_tokens with the options given
  t0=$(date +%s.%N)
  taskset -c "$core" "$work/quor_tokens" "$work/clike.ltbl" "$work/corpus.txt" "$@" >/dev/null
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{printf "%.4f\n", $2 - $1}'
}
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
    "$work/quor_tokens" "$work/clike.ltbl" "$work/prefix.txt" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p'
}

echo "| row | lookahead | median s | time / pull | goal | |$([ "$profile" = 1 ] && echo ' M instructions, 4 MiB | / pull |')"
echo "|---|---|---:|---:|---|---|$([ "$profile" = 1 ] && echo '---:|---:|')"
for la in --lookahead ""; do
  pull_line=$("$work/quor_tokens" "$work/clike.ltbl" "$work/corpus.txt" --views $la)
  for chunk in 4096 65536; do
    line=$("$work/quor_tokens" "$work/clike.ltbl" "$work/corpus.txt" --views $la --push "$chunk")
    [ "$line" = "$pull_line" ] || { echo "push $chunk $la printed '$line', pull '$pull_line'" >&2; exit 1; }
  done
  # The rows alternate round by round, so that a slow minute of the host
  # costs every row alike; a push row's ratio is the median of its ratios
  # to the pull run of the same round.
  : >"$work/t0"; : >"$work/t4096"; : >"$work/t65536"; : >"$work/r4096"; : >"$work/r65536"
  i=0
  while [ "$i" -lt "$runs" ]; do
    p=$(once --views $la)
    echo "$p" >>"$work/t0"
    for chunk in 4096 65536; do
      q=$(once --views $la --push "$chunk")
      echo "$q" >>"$work/t$chunk"
      echo "$q $p" | awk '{printf "%.4f\n", $1 / $2}' >>"$work/r$chunk"
    done
    i=$((i + 1))
  done
  pull_s=$(median <"$work/t0")
  pull_i=
  [ "$profile" = 1 ] && pull_i=$(instructions --views $la)
  for chunk in 0 4096 65536; do
    if [ "$chunk" = 0 ]; then
      name="pull, string stream" s=$pull_s r=1 ins=$pull_i
    else
      name="push, $((chunk / 1024)) KiB chunks"
      s=$(median <"$work/t$chunk")
      r=$(median <"$work/r$chunk")
      ins=
      [ "$profile" = 1 ] && ins=$(instructions --views $la --push "$chunk")
    fi
    awk -v n="$name" -v la="${la:+on}" -v s="$s" -v r="$r" -v c="$chunk" -v i="$ins" -v pi="$pull_i" 'BEGIN {
      goal = c == 0 ? "-" : "at most 1.2"
      v = c == 0 ? "" : (r <= 1.2 ? "PASS" : "MISS")
      printf "| %s | %s | %.3f | %.2f | %s | %s |", n, la == "" ? "off" : la, s, r, goal, v
      if (i != "") printf " %.1f | %.2f |", i / 1e6, i / pi
      printf "\n"
    }'
  done
done
