#!/bin/sh
# What a UTF-8 table costs against a byte table over the same bytes: the
# clike rules compiled as they are and with %option utf8 in front (a table
# over the bytes of UTF-8 text, whose columns count characters), both
# scanned through the queries that copy nothing, lookahead on, from a
# string stream, from a file stream (quor_tokens --file) and pushed in
# chunks of 4 KiB; over the C corpus (ASCII) and over 16 MiB of C with
# Greek, CJK and emoji in its comments and strings, where both tables must
# print the same tally line too. Goal: the UTF-8 row within 1.1 times the
# byte row of the same stream. Each run is pinned to
# one core; the two tables alternate round by round, and a row's figure is
# the median of its ratios to the byte table's run of the same round.
#
# Usage: bench/utf8_cost.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a release build with libQuorScanner.a and QuorTableGen
#   RUNS       rounds (default 7)
set -eu

build=${1:?usage: utf8_cost.sh BUILD_DIR [RUNS]}
runs=${2:-7}
core=${QUOR_BENCH_CORE:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cxx="${CXX:-g++} -O2 -std=c++17 -I$src/bench"
$cxx -o "$work/bench_gen" "$src/bench/bench_gen.cpp"
$cxx -I"$src/scanner/include" -I"$build/include" -o "$work/quor_tokens" \
  "$src/bench/quor_tokens.cpp" "$build/libQuorScanner.a"
"$build/tablegen/QuorTableGen" "$src/examples/clike/clike.rules" -o "$work/bytes.ltbl" 2>/dev/null
{ echo "%option utf8"; cat "$src/examples/clike/clike.rules"; } >"$work/utf8.rules"
"$build/tablegen/QuorTableGen" "$work/utf8.rules" -o "$work/utf8.ltbl" 2>/dev/null
"$work/bench_gen" corpus /usr/include "$work/ascii.txt" $((64 * 1024 * 1024)) 2>/dev/null
printf '%s\n' \
  '/* κατάλογος των στοιχείων: 世界 😀 */' \
  'static const char* s = "αβγ 漢字 δε 🎉";' \
  'int x1 = y2 + 42; // τέλος, 終わり' \
  'for (i = 0; i < n; ++i) total += weight[i] * 3;' >"$work/mixed.txt"
while [ "$(wc -c <"$work/mixed.txt")" -lt $((16 * 1024 * 1024)) ]; do
  cat "$work/mixed.txt" "$work/mixed.txt" >"$work/twice.txt"
  mv "$work/twice.txt" "$work/mixed.txt"
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
once() {  # seconds of one pinned run: table, text, options
  t0=$(date +%s.%N)
  taskset -c "$core" "$work/quor_tokens" "$work/$1.ltbl" "$work/$2.txt" --lookahead --views $3 >/dev/null
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{printf "%.4f\n", $2 - $1}'
}

echo "| text | stream | byte table s | UTF-8 table s | UTF-8 / byte | goal | |"
echo "|---|---|---:|---:|---:|---|---|"
for text in ascii mixed; do
  for stream in string file push; do
    case $stream in
      string) opts= ;;
      file) opts=--file ;;
      push) opts="--push 4096" ;;
    esac
    a=$("$work/quor_tokens" "$work/bytes.ltbl" "$work/$text.txt" --lookahead --views $opts)
    b=$("$work/quor_tokens" "$work/utf8.ltbl" "$work/$text.txt" --lookahead --views $opts)
    [ "$a" = "$b" ] || { echo "$text, $stream: the UTF-8 table printed '$b', the byte table '$a'" >&2; exit 1; }
    : >"$work/tb"; : >"$work/tu"; : >"$work/r"
    i=0
    while [ "$i" -lt "$runs" ]; do
      p=$(once bytes "$text" "$opts")
      q=$(once utf8 "$text" "$opts")
      echo "$p" >>"$work/tb"
      echo "$q" >>"$work/tu"
      echo "$q $p" | awk '{printf "%.4f\n", $1 / $2}' >>"$work/r"
      i=$((i + 1))
    done
    awk -v t="$text" -v st="$stream" -v b="$(median <"$work/tb")" -v u="$(median <"$work/tu")" \
      -v r="$(median <"$work/r")" 'BEGIN {
      printf "| %s | %s | %.3f | %.3f | %.3f | at most 1.1 | %s |\n", t, st, b, u, r, r <= 1.1 ? "PASS" : "MISS"
    }'
  done
done
