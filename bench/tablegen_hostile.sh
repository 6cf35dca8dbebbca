#!/usr/bin/env bash
# Hostile rules files against the table compiler: the time and peak memory
# (maximum resident set size) of one QuorTableGen run on each, and whether
# it gave a table or an error. Every file is far below the 64 MiB input cap;
# the goal is at most 1 GB and a minute for any of them.
#   bench/tablegen_hostile.sh TABLEGEN [TABLEGEN_BEFORE]
# TABLEGEN is a release build's tablegen/QuorTableGen; with a second one,
# each row is run with both (say, one built from an earlier revision).
set -euo pipefail
NEW=${1:?usage: tablegen_hostile.sh TABLEGEN [TABLEGEN_BEFORE]}
OLD=${2:-}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT

# One rule whose literal is 10 MB long.
{ printf 'R "'; head -c 10000000 /dev/zero | tr '\0' a; printf '"\n'; } > "$W/literal10m.rules"
# 150 rules a+{950}: each set of the subset construction held ~1,900
# states of every rule.
awk 'BEGIN { for (i = 0; i < 150; i++) printf "R%d a+{950}\n", i }' > "$W/plus950x150.rules"
# 240 rules a{0,999}: sets that large are the language's, not the build's.
awk 'BEGIN { for (i = 0; i < 240; i++) printf "R%d a{0,999}\n", i }' > "$W/opt999x240.rules"
# Nested pluses, counted.
printf 'R a+++{1000}\n' > "$W/plus3x1000.rules"
# 32,000 groups, each switching to the next.
awk 'BEGIN { n = 32000; for (i = 0; i < n; i++) printf "%%group G%d\nT%d x goto G%d\n", i, i, (i + 1) % n }' \
  > "$W/groups32k.rules"
# 3,000 groups, each a chain of 10,000 states over an automaton of 300,000.
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "%%group G%d\nA ((a|a|a|a|a|a|a|a|a|a){1000}){10}\n", i }' \
  > "$W/groupsnfa3000.rules"
# 5,000 code points, each a rule, and one rule over all codes: every state
# moves on all of them.
awk 'BEGIN { print "%option utf8"; for (i = 0; i < 5000; i++) printf "K%d \\u{%x}x\n", i, 256 + 2 * i; print "Any .+" }' \
  > "$W/codepoints5000.rules"
# A run of '.' after a star (as the rules fuzzer found): the automaton
# must remember where each K fell among the last 100 characters, so it
# hits the state limit.
{ printf 'Kw if|else\nNum 0x.*K'; head -c 100 /dev/zero | tr '\0' .; printf '[0-9a-f]\nOp "+"|"++"\n'; } \
  > "$W/dotstar.rules"

ROWS=(literal10m plus950x150 opt999x240 plus3x1000 groups32k groupsnfa3000 codepoints5000 dotstar)

run() {  # run TABLEGEN NAME: "seconds | MiB | outcome"
  local out=$W/out rc=0
  /usr/bin/time -f '%e %M' -o "$W/time" "$1" "$W/$2.rules" -o "$W/$2.ltbl" > "$out" 2>&1 || rc=$?
  local outcome=table
  [ "$rc" = 0 ] || outcome="error: $(grep -m1 -o 'error: .*' "$out" | cut -c8-60)..."
  tail -n 1 "$W/time" | awk -v o="$outcome" '{ printf "%.2f | %.0f | %s", $1, $2 / 1024, o }'
}

if [ -n "$OLD" ]; then
  echo "| rules | bytes | before s | before MiB | before | after s | after MiB | after |"
  echo "|---|---:|---:|---:|---|---:|---:|---|"
else
  echo "| rules | bytes | s | MiB | outcome |"
  echo "|---|---:|---:|---:|---|"
fi
for name in "${ROWS[@]}"; do
  bytes=$(stat -c %s "$W/$name.rules")
  if [ -n "$OLD" ]; then
    echo "| $name | $bytes | $(run "$OLD" "$name") | $(run "$NEW" "$name") |"
  else
    echo "| $name | $bytes | $(run "$NEW" "$name") |"
  fi
done
