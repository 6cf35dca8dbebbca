#!/usr/bin/env bash
# Lookahead inputs that make textbook backing-up quadratic, for the runtime
# (lookahead mode) and a lex-style scanner with full tables, on the same
# inputs; each pair must print the same tally line. Needs bench/run.sh to have
# built build/bench first (the programs and the C-like tables).
#   bench/quadratic.sh [--build DIR]
# The lex-style scanner is run only up to sizes where it finishes in seconds.
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$SRC/build/bench
[ "${1:-}" = "--build" ] && BUILD=$2
B=$BUILD/run
[ -x "$B/quor_tokens" ] && [ -x "$B/flex_cf" ] || { echo "run bench/run.sh first" >&2; exit 1; }
TABLEGEN=$BUILD/release/tablegen/QuorTableGen
W=$BUILD/quadratic
mkdir -p "$W"
flex -Cf -o "$W/ab_cf.cpp" "$SRC/bench/ab.l"
g++ -O2 -std=c++17 -I"$SRC/bench" -o "$W/ab_cf" "$W/ab_cf.cpp"
printf 'A a\nAB a+b\nOther [\\x01-\\xff]\n' > "$W/ab.rules"
"$TABLEGEN" "$W/ab.rules" -o "$W/ab.ltbl"

# Runs a command with its output in $W/out; prints its wall time in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > "$W/out"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

echo "| input | bytes | runtime, lookahead on (s) | lex-style -Cf (s) |"
echo "|---|---:|---:|---:|"
for family in ab comments; do
  for bytes in 10240 20480 40960 81920 1048576 10485760 104857600; do
    f=$W/$family.$bytes.txt
    if [ "$family" = ab ]; then
      { head -c "$bytes" /dev/zero | tr '\0' a > "$f"; } || true
      table=$W/ab.ltbl peer=("$W/ab_cf" "$f")
    else
      { yes '/* ' | tr -d '\n' | head -c "$bytes" > "$f"; } || true  # yes ends on SIGPIPE
      table=$B/clike.ltbl peer=("$B/flex_cf" "$f")
    fi
    quor=$(seconds "$B/quor_tokens" "$table" "$f" --lookahead)
    line=$(cat "$W/out")
    peer_s=-
    if [ "$bytes" -le 81920 ]; then
      peer_s=$(seconds "${peer[@]}")
      [ "$(cat "$W/out")" = "$line" ] || { echo "$family $bytes: the runtime printed '$line', the lex-style scanner '$(cat "$W/out")'" >&2; exit 1; }
    fi
    echo "| $family | $bytes | $quor | $peer_s |"
  done
done
