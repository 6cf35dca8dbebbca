#!/usr/bin/env bash
# The speed comparison in one command: installs what is missing, builds the
# library in release mode, makes the inputs, compiles the C-like and the
# Python-like token sets for the runtime and for the lex-style and
# direct-coded peers, checks that every program delivers the same tokens,
# then times them and writes the figure table. See bench/README.md for what
# each row means.
#
#   bench/run.sh [--rev REV] [--build DIR] [--rounds N] [--cpu N] [--jobs N] [--profile] [--smoke]
#
#   --rev REV    measure the library as it was at git revision REV (the
#                benchmark itself is always this tree's)
#   --build DIR  build and output folder (default build/bench, or
#                build/bench-REV with --rev)
#   --rounds N   alternating rounds of the timed rows (default 11)
#   --cpu N      the CPU every timed run is pinned to (default: the last one
#                this shell may run on)
#   --jobs N     build with N jobs (default: one per CPU)
#   --profile    also count instructions with callgrind on a 4 MiB prefix
#   --smoke      small inputs, every row run once and checked against the
#                peers, no timing (CI runs this so the rows keep working)
set -euo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
REV= BUILD= ROUNDS=11 CPU= PROFILE=0 SMOKE=0 JOBS=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --rev) REV=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --cpu) CPU=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --profile) PROFILE=1; shift ;;
    --smoke) SMOKE=1; shift ;;
    *) echo "usage: bench/run.sh [--rev REV] [--build DIR] [--rounds N] [--cpu N] [--jobs N] [--profile] [--smoke]" >&2
      exit 2 ;;
  esac
done
[ -n "$BUILD" ] || BUILD=$SRC/build/bench${REV:+-$REV}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
B=$BUILD/run
mkdir -p "$B"
say() { echo "== $*" >&2; }
fail() { echo "bench/run.sh: $*" >&2; exit 1; }

# ---- Tools, installed as a clean Debian machine would get them (as root).
missing=()
need() { command -v "$1" > /dev/null 2>&1 || missing+=("$2"); }
need g++ g++; need cmake cmake; need make make; need flex flex; need re2c re2c
need /usr/bin/time time
# The Python-like rows scan the machine's Python files (Debian: python3's library).
compgen -G "/usr/lib/python3*/" > /dev/null || missing+=(python3)
[ -z "$REV" ] || need git git
[ "$PROFILE" = 0 ] || need valgrind valgrind
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- One core for every timed run, the same for all rows, so that the
# scheduler moving a run between cores (and their caches) does not time it.
# taskset comes with util-linux; without it the runs go unpinned.
PIN=() PINNED="not pinned (no taskset)"
if command -v taskset > /dev/null 2>&1; then
  if [ -z "$CPU" ]; then  # the highest CPU of this shell's affinity list, such as 0-3,8-11
    CPU=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | sed 's/.*-//' | sort -n | tail -n 1)
  fi
  taskset -c "$CPU" true 2> /dev/null || fail "cannot run on CPU $CPU"
  PIN=(taskset -c "$CPU") PINNED="each run pinned to CPU $CPU"
else
  say "taskset (util-linux) is missing: the runs are not pinned to a core"
fi
pinned() { ${PIN[@]+"${PIN[@]}"} "$@"; }

# ---- The library and the table compiler, release mode, g++ -O2 like the rest.
LIBSRC=$SRC
if [ -n "$REV" ]; then
  LIBSRC=$BUILD/src
  rm -rf "$LIBSRC" && mkdir -p "$LIBSRC"
  git -C "$SRC" archive "$REV" | tar -x -C "$LIBSRC"
fi
say "building the library${REV:+ at $REV}"
cmake -S "$LIBSRC" -B "$BUILD/release" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQUOR_BUILD_TESTS=OFF > "$BUILD/cmake.log"
cmake --build "$BUILD/release" -j "$JOBS" --target QuorScanner QuorTableGenTool QuorScan \
  > "$BUILD/build.log"
TABLEGEN=$BUILD/release/tablegen/QuorTableGen
QUORSCAN=$BUILD/release/scan/QuorScan
CXX=(g++ -std=c++17 -O2 -I"$SRC/bench")
# The public headers: in scanner/include since c2130d9, in the build's
# include folder before (which still holds the generated version header).
QUOR=(-I"$LIBSRC/scanner/include" -I"$BUILD/release/include" "$BUILD/release/libQuorScanner.a")
HEADER=$LIBSRC/scanner/include/quor/QuorScanner.h
[ -f "$HEADER" ] || HEADER=$BUILD/release/include/quor/QuorScanner.h
# The queries that copy nothing (and with them the views rows) came with
# fedbaac; a library before them gets the copying rows only.
VIEWS=1
grep -q 'tokenNumber()' "$HEADER" || VIEWS=0
[ "$VIEWS" = 1 ] || say "the library has no tokenNumber(): no views rows"
# Since 5bac3f2 %option utf8 compiles to a table over UTF-8 bytes, and
# %option codepoints keeps the table over code points that %option utf8 gave
# before; the rows of the byte table need the first.
UTF8_BYTES=0 CP_OPTION=utf8
printf '%%option utf8\nA a\n' > "$B/probe.rules"
if "$TABLEGEN" "$B/probe.rules" -o "$B/probe.ltbl" 2> /dev/null &&
    grep -q '^# alphabet: utf8-bytes' "$B/probe.ltbl"; then
  UTF8_BYTES=1 CP_OPTION=codepoints
fi
[ "$UTF8_BYTES" = 1 ] || say "%option utf8 gives a table over code points here: no UTF-8 byte table rows"
say "compiling the programs"
"${CXX[@]}" -o "$B/bench_gen" "$SRC/bench/bench_gen.cpp"
"${CXX[@]}" -o "$B/touch" "$SRC/bench/touch.cpp"
"${CXX[@]}" $([ "$VIEWS" = 1 ] || echo -DQUOR_TOKENS_COPY_ONLY) -o "$B/quor_tokens" \
  "$SRC/bench/quor_tokens.cpp" "${QUOR[@]}"
"${CXX[@]}" -o "$B/load_table" "$SRC/bench/load_table.cpp" "${QUOR[@]}"
flex -Cf -o "$B/clike_cf.cpp" "$SRC/bench/clike.l"
flex -o "$B/clike_default.cpp" "$SRC/bench/clike.l"
re2c -W -o "$B/clike_re.cpp" "$SRC/bench/clike.re"
"${CXX[@]}" -o "$B/flex_cf" "$B/clike_cf.cpp"
"${CXX[@]}" -o "$B/flex_default" "$B/clike_default.cpp"
"${CXX[@]}" -o "$B/re2c" "$B/clike_re.cpp"
flex -Cf -o "$B/python_cf.cpp" "$SRC/bench/python.l"
"${CXX[@]}" -o "$B/py_flex" "$B/python_cf.cpp"

# ---- Inputs and tables. KEYWORDS makes a table of about 10,000 states.
# A smoke run takes a 64th of each input.
KEYWORDS=2100 SCALE=1
[ "$SMOKE" = 0 ] || SCALE=64
say "making the inputs and tables"
"$B/bench_gen" corpus /usr/include "$B/corpus.txt" $((64 * 1024 * 1024 / SCALE)) 2> "$B/corpus.log"
NESTED_LINE=$("$B/bench_gen" nested "$B/nested.txt" $((16 * 1024 * 1024 / SCALE)))
"$B/bench_gen" keywords $KEYWORDS "$B/large.rules"
for n in 10 1000; do
  "$B/bench_gen" switch $n "$B/switch$n.rules"
  eval "SWITCH${n}_LINE=\$(\"\$B/bench_gen\" strings \"\$B/strings$n.txt\" $((819200 / SCALE)) $n)"
done
# The C-like rules over code points, for the UTF-8 stream: on ASCII text they
# give the same tokens as over bytes.
UTF8_RULES=
if [ "$VIEWS" = 1 ]; then
  UTF8_RULES=$B/clike_utf8.rules
  { echo "%option $CP_OPTION"; cat "$SRC/examples/clike/clike.rules"; } > "$UTF8_RULES"
fi
# The Python-like corpus and rules: examples/python/python.rules as it is
# (UTF-8 bytes), over code points, and with byte classes for non-ASCII (every
# byte above 0x7F a letter of identifiers, as flex must have it).
"$B/bench_gen" pycorpus "$B/python.txt" $((32 * 1024 * 1024 / SCALE)) /usr/lib/python3*/ 2> "$B/python_corpus.log" ||
  fail "$(cat "$B/python_corpus.log")"
PY_RULES=$SRC/examples/python/python.rules
PY_NAMES=$(awk '/^[A-Za-z_]/ { print $1 }' "$PY_RULES")  # token 1, 2, ...
sed -e "s/^%option utf8\$/%option $CP_OPTION/" "$PY_RULES" > "$B/python_cp.rules"
sed -e '/^%option utf8$/d' -e 's/^%define idstart .*/%define idstart [A-Za-z_\\x80-\\xff]/' \
  -e 's/^%define idcont .*/%define idcont  [A-Za-z0-9_\\x80-\\xff]/' "$PY_RULES" > "$B/python_bytes.rules"
PY_TABLES="$B/python_cp.rules $B/python_bytes.rules"
[ "$UTF8_BYTES" = 0 ] || PY_TABLES="$PY_RULES $PY_TABLES"
# re2c -8 takes the identifier classes as the rules define them, each
# compiled over code points and written out as ranges.
for class in idstart idcont; do
  { echo "%option $CP_OPTION"; grep "^%define $class " "$PY_RULES"; echo "C {$class}"; } > "$B/$class.rules"
  "$TABLEGEN" "$B/$class.rules" -o "$B/$class.ltbl" || fail "cannot compile the class $class"
  "$B/bench_gen" class "$class" "$B/$class.ltbl" || fail "cannot write the class $class"
done > "$B/python_classes.re"
re2c -8 -W -I "$B" -o "$B/python_re.cpp" "$SRC/bench/python.re"
"${CXX[@]}" -o "$B/py_re2c" "$B/python_re.cpp"
for rules in "$SRC/examples/clike/clike.rules" "$SRC/bench/clike_groups.rules" \
    "$SRC/bench/nested.rules" "$B/large.rules" "$B/switch10.rules" "$B/switch1000.rules" \
    $UTF8_RULES $PY_TABLES; do
  name=$(basename "$rules" .rules)
  # The Python-like tables need lookahead mode, which the compiler says in
  # a warning; the rows have it on.
  "$TABLEGEN" "$rules" -o "$B/$name.ltbl" 2> "$B/tablegen.log" || fail "cannot compile $rules: $(cat "$B/tablegen.log")"
done

# ---- The programs. Each row: an id, then how to run it. A views row reads
# the tokens through tokenNumber() and tokenText() instead of currentToken().
if [ "$VIEWS" = 1 ]; then
  ROWS=(touch flex_cf flex_default re2c quor_la quor_views_la quor_plain quor_views_plain
    groups_la groups_views_la utf8_views_la nested_la nested_plain nested_views_la)
  # quor_tokens --state: the scan's state after every token (this tree's program).
  ROWS+=(quor_state_la)
  # nextTokens() came with 4d8ae0a.
  if grep -q 'nextTokens(' "$HEADER"; then
    ROWS+=(quor_batch_la quor_batch_plain)
  else
    say "the library has no nextTokens(): no batch rows"
  fi
else
  ROWS=(touch flex_cf flex_default re2c quor_la quor_plain groups_la nested_la nested_plain)
fi
SLOW_ROWS=(switch10 switch1000)
# The Python-like rows: py_utf8* scan the UTF-8 byte table, py_bytes* the
# same rules with byte classes, py_cp the table over code points through the
# UTF-8 stream; "views" rows but py_utf8_copy (currentToken).
PY_ROWS=()
if [ "$VIEWS" = 1 ]; then
  PY_ROWS=(py_touch py_flex py_re2c)
  [ "$UTF8_BYTES" = 0 ] || PY_ROWS+=(py_scan py_utf8_copy py_utf8)
  PY_ROWS+=(py_bytes py_cp)
  [ "$UTF8_BYTES" = 0 ] || PY_ROWS+=(py_utf8_file)
  PY_ROWS+=(py_bytes_file)
  [ "$UTF8_BYTES" = 0 ] || PY_ROWS+=(py_utf8_push)
  PY_ROWS+=(py_bytes_push)
fi
CORPUS=$B/corpus.txt PY_CORPUS=$B/python.txt
cmd_of() {  # sets CMD to the command line of row $1
  case $1 in
    touch) CMD=("$B/touch" "$CORPUS") ;;
    flex_cf) CMD=("$B/flex_cf" "$CORPUS") ;;
    flex_default) CMD=("$B/flex_default" "$CORPUS") ;;
    flex_groups) CMD=("$B/flex_cf" "$CORPUS" --groups) ;;
    re2c) CMD=("$B/re2c" "$CORPUS") ;;
    quor_la) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS" --lookahead) ;;
    quor_plain) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS") ;;
    quor_views_la) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS" --lookahead --views) ;;
    quor_views_plain) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS" --views) ;;
    quor_batch_la) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS" --lookahead --batch) ;;
    quor_state_la) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS" --lookahead --views --state) ;;
    quor_batch_plain) CMD=("$B/quor_tokens" "$B/clike.ltbl" "$CORPUS" --batch) ;;
    groups_la) CMD=("$B/quor_tokens" "$B/clike_groups.ltbl" "$CORPUS" --lookahead) ;;
    groups_views_la) CMD=("$B/quor_tokens" "$B/clike_groups.ltbl" "$CORPUS" --lookahead --views) ;;
    utf8_views_la) CMD=("$B/quor_tokens" "$B/clike_utf8.ltbl" "$CORPUS" --lookahead --views --utf8) ;;
    nested_la) CMD=("$B/quor_tokens" "$B/nested.ltbl" "$B/nested.txt" --lookahead) ;;
    nested_plain) CMD=("$B/quor_tokens" "$B/nested.ltbl" "$B/nested.txt") ;;
    nested_views_la) CMD=("$B/quor_tokens" "$B/nested.ltbl" "$B/nested.txt" --lookahead --views) ;;
    switch10) CMD=("$B/quor_tokens" "$B/switch10.ltbl" "$B/strings10.txt" --lookahead) ;;
    switch1000) CMD=("$B/quor_tokens" "$B/switch1000.ltbl" "$B/strings1000.txt" --lookahead) ;;
    py_touch) CMD=("$B/touch" "$PY_CORPUS") ;;
    py_flex) CMD=("$B/py_flex" "$PY_CORPUS") ;;
    py_re2c) CMD=("$B/py_re2c" "$PY_CORPUS") ;;
    py_scan) CMD=("$QUORSCAN" --count -L "$B/python.ltbl" "$PY_CORPUS") ;;
    py_utf8_copy) CMD=("$B/quor_tokens" "$B/python.ltbl" "$PY_CORPUS" --lookahead --kinds) ;;
    py_utf8) CMD=("$B/quor_tokens" "$B/python.ltbl" "$PY_CORPUS" --lookahead --views --kinds) ;;
    py_bytes) CMD=("$B/quor_tokens" "$B/python_bytes.ltbl" "$PY_CORPUS" --lookahead --views --kinds) ;;
    py_cp) CMD=("$B/quor_tokens" "$B/python_cp.ltbl" "$PY_CORPUS" --lookahead --views --kinds --utf8
      --byte-lengths) ;;
    py_utf8_file) CMD=("$B/quor_tokens" "$B/python.ltbl" "$PY_CORPUS" --lookahead --views --kinds --file) ;;
    py_bytes_file) CMD=("$B/quor_tokens" "$B/python_bytes.ltbl" "$PY_CORPUS" --lookahead --views --kinds
      --file) ;;
    py_utf8_push) CMD=("$B/quor_tokens" "$B/python.ltbl" "$PY_CORPUS" --lookahead --views --kinds
      --push 65536) ;;
    py_bytes_push) CMD=("$B/quor_tokens" "$B/python_bytes.ltbl" "$PY_CORPUS" --lookahead --views --kinds
      --push 65536) ;;
  esac
}
invoke() { cmd_of "$1"; pinned "${CMD[@]}"; }
input_of() {
  case $1 in
    nested_*) echo "$B/nested.txt" ;;
    switch*) echo "$B/strings${1#switch}.txt" ;;
    py_*) echo "$PY_CORPUS" ;;
    *) echo "$CORPUS" ;;
  esac
}

# ---- The check: every program of a kind prints the same line. The runtime
# without lookahead is only checked to print the same line on every run (see
# bench/README.md for why it differs), and its views row the same line as it.
say "checking that the programs agree"
declare -A EXPECT
has_row() { [ -n "${EXPECT[$1]+set}" ]; }
for id in "${ROWS[@]}" flex_groups "${SLOW_ROWS[@]}" ${PY_ROWS[@]+"${PY_ROWS[@]}"}; do
  [ "${id#switch}" != "$id" ] && continue   # checked on their first timed run
  EXPECT[$id]=$(invoke "$id") || fail "$id failed"
done
agree() {  # agree ID LINE WHOSE: ID, when it is a row, printed LINE
  [ -z "${EXPECT[$1]+set}" ] || [ "${EXPECT[$1]}" = "$2" ] ||
    fail "$1 printed '${EXPECT[$1]}', $3 '$2'"
}
CLIKE_LINE=${EXPECT[flex_cf]}
for id in flex_default re2c quor_la quor_views_la quor_batch_la quor_state_la utf8_views_la; do
  agree "$id" "$CLIKE_LINE" "flex -Cf"
done
for id in groups_la groups_views_la; do
  agree "$id" "${EXPECT[flex_groups]}" "flex -Cf with a start condition"
done
agree quor_views_plain "${EXPECT[quor_plain]}" "quor_plain"
agree quor_batch_plain "${EXPECT[quor_plain]}" "quor_plain"
for id in nested_la nested_plain nested_views_la; do agree "$id" "$NESTED_LINE" "the generator"; done
EXPECT[switch10]=$SWITCH10_LINE
EXPECT[switch1000]=$SWITCH1000_LINE
# The Python-like rows: the UTF-8 byte table, the code-point table and re2c
# -8 take the same classes; the byte-class table and flex theirs. QuorScan
# prints a count per name, checked against the kinds of re2c's line.
PY_LINE=${EXPECT[py_re2c]-} PY_BYTES_LINE=${EXPECT[py_flex]-}
for id in py_utf8_copy py_utf8 py_cp py_utf8_file py_utf8_push; do agree "$id" "$PY_LINE" "re2c -8"; done
for id in py_bytes py_bytes_file py_bytes_push; do agree "$id" "$PY_BYTES_LINE" "flex -Cf"; done
kinds_of() { echo "$1" | sed -n 's/.* kinds=//p'; }
if has_row py_scan; then
  scan_kinds=$(echo "${EXPECT[py_scan]}" | awk -v names="$PY_NAMES" '
    BEGIN { n = split(names, a, "\n"); for (k = 1; k <= n; ++k) num[a[k]] = k; num["Unknown"] = 0 }
    { if (!($1 in num)) { print "unknown token name " $1; exit 1 } c[num[$1]] += $2 }
    END { s = ""; for (k = 0; k < 64; ++k) if (c[k]) s = s (s == "" ? "" : ",") k ":" c[k]; print s }')
  [ "$scan_kinds" = "$(kinds_of "$PY_LINE")" ] ||
    fail "QuorScan --count gave kinds $scan_kinds, re2c -8 $(kinds_of "$PY_LINE")"
fi
# Where the two differ, a character above 0x7F outside strings and comments
# is no XID_Start or XID_Continue (or is, but not where it stands).
PY_FAMILIES="the same line"
if [ -n "$PY_LINE" ] && [ "$PY_LINE" != "$PY_BYTES_LINE" ]; then
  PY_FAMILIES="not the same line: kinds $(kinds_of "$PY_LINE") with the Unicode classes, $(kinds_of "$PY_BYTES_LINE") with byte classes"
fi
if [ "$SMOKE" = 1 ]; then
  # The group-switch rows, checked here as the timed runs would.
  for id in "${SLOW_ROWS[@]}"; do
    out=$(invoke "$id") || fail "$id failed"
    [ "$out" = "${EXPECT[$id]}" ] || fail "$id printed '$out', expected '${EXPECT[$id]}'"
  done
  n=$((${#ROWS[@]} + ${#SLOW_ROWS[@]} + ${#PY_ROWS[@]}))
  [ "$VIEWS" = 1 ] || fail "no views rows: the library has no tokenNumber()"
  echo "bench smoke: $n rows ran and agree with their peers (no timing)"
  exit 0
fi

# ---- Timing: rounds over all rows in turn, so that a slow phase of the
# machine hits every row alike. Times are whole-process wall times in ms.
TIMES=$B/times.txt
: > "$TIMES"
timed() {  # timed ROUND ID: one run, checked, appended to TIMES
  local t0 t1 out
  t0=$(date +%s%N)
  out=$(invoke "$2") || fail "$2 failed"
  t1=$(date +%s%N)
  [ "$out" = "${EXPECT[$2]}" ] || fail "$2 printed '$out', expected '${EXPECT[$2]}'"
  echo "$1 $2 $(( (t1 - t0) / 1000 ))" >> "$TIMES"
}
say "timing $ROUNDS rounds of $((${#ROWS[@]} + ${#PY_ROWS[@]})) rows"
for ((r = 1; r <= ROUNDS; r++)); do
  for id in "${ROWS[@]}" ${PY_ROWS[@]+"${PY_ROWS[@]}"}; do timed "$r" "$id"; done
done
# The group-switch rows once; four more rounds only when both are fast.
say "timing the group-switch rows"
for id in "${SLOW_ROWS[@]}"; do timed 1 "$id"; done
SWITCH_ROUNDS=1
if awk '$2 ~ /^switch/ && $3 > 2000000 { slow = 1 } END { exit slow }' "$TIMES"; then
  SWITCH_ROUNDS=5
  for ((r = 2; r <= SWITCH_ROUNDS; r++)); do
    for id in "${SLOW_ROWS[@]}"; do timed "$r" "$id"; done
  done
fi

# ---- Peak memory: maximum resident set size, one run each.
declare -A RSS
for id in "${ROWS[@]}" "${SLOW_ROWS[@]}" ${PY_ROWS[@]+"${PY_ROWS[@]}"}; do
  cmd_of "$id"
  /usr/bin/time -f %M -o "$B/rss.txt" ${PIN[@]+"${PIN[@]}"} "${CMD[@]}" > /dev/null
  RSS[$id]=$(tail -n 1 "$B/rss.txt")
done

median() {  # median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
median_ms() { awk -v id="$1" '$2 == id { print $3 / 1000 }' "$TIMES" | median; }
ratio_to() {  # median over rounds of ID's time / BASE's time in the same round
  awk -v id="$1" -v base="$2" '$2 == id { t[$1] = $3 } $2 == base { b[$1] = $3 }
    END { for (r in t) if (r in b) print t[r] / b[r] }' "$TIMES" | median
}
tokens_of() { echo "${EXPECT[$1]}" | sed -n 's/^tokens=\([0-9]*\) .*/\1/p'; }
ratio_of() {  # ratio_to ID BASE; empty when either is not a row
  has_row "$1" && has_row "$2" || return 0
  ratio_to "$1" "$2"
}
speed_of() {  # median over rounds of ID's MB/s / BASE's MB/s in the same round
  has_row "$1" && has_row "$2" || return 0
  awk -v r="$(ratio_to "$2" "$1")" -v a="$(stat -c %s "$(input_of "$1")")" \
    -v b="$(stat -c %s "$(input_of "$2")")" 'BEGIN { print r * a / b }'
}
goal() {  # goal TEXT VALUE OP BOUND: a line of the goals table; OP <=, >= or aim (no verdict)
  awk -v t="$1" -v v="$2" -v op="$3" -v b="$4" 'BEGIN {
    bound = op == "<=" ? "at most " b : op == ">=" ? "at least " b : "aim " b
    if (v == "") { printf "| %s | - | %s | no such rows |\n", t, bound; exit }
    r = op == "aim" ? "info" : (op == "<=" ? v <= b + 0 : v >= b + 0) ? "PASS" : "MISS"
    printf "| %s | %.3f | %s | %s |\n", t, v, bound, r
  }'
}

# ---- The figure table.
label() {
  case $1 in
    touch) echo "read and touch every byte (floor)" ;;
    flex_cf) echo "lex-style, flex -Cf (full tables)" ;;
    flex_default) echo "lex-style, flex default tables" ;;
    re2c) echo "direct-coded, re2c" ;;
    quor_la) echo "runtime, lookahead on" ;;
    quor_plain) echo "runtime, lookahead off" ;;
    quor_views_la) echo "runtime, views, lookahead on" ;;
    quor_views_plain) echo "runtime, views, lookahead off" ;;
    quor_batch_la) echo "runtime, batches, lookahead on" ;;
    quor_state_la) echo "runtime, views, state after every token, lookahead on" ;;
    quor_batch_plain) echo "runtime, batches, lookahead off" ;;
    groups_la) echo "runtime, string group, lookahead on" ;;
    groups_views_la) echo "runtime, views, string group, lookahead on" ;;
    utf8_views_la) echo "runtime, views, UTF-8 stream, lookahead on" ;;
    nested_la) echo "runtime, nested comments, lookahead on" ;;
    nested_plain) echo "runtime, nested comments, lookahead off" ;;
    nested_views_la) echo "runtime, views, nested comments, lookahead on" ;;
    switch10) echo "runtime, switches, 10-keyword group" ;;
    switch1000) echo "runtime, switches, 1,000-keyword group" ;;
    py_touch) echo "read and touch every byte (floor)" ;;
    py_flex) echo "lex-style, flex -Cf, byte classes" ;;
    py_re2c) echo "direct-coded, re2c -8 (UTF-8)" ;;
    py_scan) echo "QuorScan --count -L, UTF-8 table" ;;
    py_utf8_copy) echo "runtime, currentToken, UTF-8 table" ;;
    py_utf8) echo "runtime, views, UTF-8 table" ;;
    py_bytes) echo "runtime, views, byte classes" ;;
    py_cp) echo "runtime, views, code points, UTF-8 stream" ;;
    py_utf8_file) echo "runtime, views, UTF-8 table, file stream" ;;
    py_bytes_file) echo "runtime, views, byte classes, file stream" ;;
    py_utf8_push) echo "runtime, views, UTF-8 table, push stream (64 KiB)" ;;
    py_bytes_push) echo "runtime, views, byte classes, push stream (64 KiB)" ;;
  esac
}
FIG=$BUILD/figures.md
LOAD=$(pinned "$B/load_table" "$B/large.ltbl" 21)
LARGE=$("$TABLEGEN" --check "$B/large.ltbl" 2>&1 | sed -n 's/^ *the table: //p')
SW_STATES=$("$TABLEGEN" --check "$B/switch1000.ltbl" 2>&1 | sed -n 's/^ *group 0 (code): //p')
# The Python-like tables: size, states and edges, load time (median of 21).
PY_SIZE= PY_LOAD=
declare -A PY_TABLE_LINE
for name in python python_bytes python_cp; do
  [ -f "$B/$name.ltbl" ] || continue
  load=$(pinned "$B/load_table" "$B/$name.ltbl" 21)
  shape=$("$TABLEGEN" --check "$B/$name.ltbl" 2>&1 | sed -n 's/^ *the table: //p')
  PY_TABLE_LINE[$name]="| $name.ltbl | $(stat -c %s "$B/$name.ltbl") | $shape | $(echo "$load" | sed -n 's/^median_ms=\([0-9.]*\) .*/\1/p') |"
  if [ "$name" = python ] && [ "$UTF8_BYTES" = 1 ]; then
    PY_SIZE=$(stat -c %s "$B/$name.ltbl")
    PY_LOAD=$(echo "$load" | sed -n 's/^median_ms=\([0-9.]*\) .*/\1/p')
  fi
done
{
  echo "# Speed figures"
  echo
  echo "Library: ${REV:-working tree} ($(git -C "$SRC" rev-parse --short HEAD 2>/dev/null || echo '?') checked out),"
  echo "$(date -u +%Y-%m-%d), $(nproc) CPUs, $(g++ -dumpfullversion), $(flex --version), $(re2c --version)."
  echo "Corpus: $(cat "$B/corpus.log" | sed 's/^corpus: //'); ${ROUNDS} alternating rounds,"
  echo "$PINNED; medians of whole-process wall times. MB is 10^6 bytes; RSS is the"
  echo "maximum resident set size of one run."
  echo
  echo "| program | tokens | median s | MB/s | Mtokens/s | time / flex -Cf | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for id in "${ROWS[@]}"; do
    ms=$(median_ms "$id")
    bytes=$(stat -c %s "$(input_of "$id")")
    tok=$(tokens_of "$id")
    ratio=-
    case $id in nested_*) ;; *) ratio=$(printf %.2f "$(ratio_to "$id" flex_cf)") ;; esac
    awk -v l="$(label "$id")" -v ms="$ms" -v b="$bytes" -v t="${tok:-0}" -v r="$ratio" -v k="${RSS[$id]}" \
      'BEGIN { printf "| %s | %s | %.3f | %.0f | %s | %s | %.0f |\n", l, t ? t : "-", ms / 1000,
        b / 1e6 / (ms / 1000), t ? sprintf("%.1f", t / 1e6 / (ms / 1000)) : "-", r, k / 1024 }'
  done
  echo
  echo "Nested comments: $(stat -c %s "$B/nested.txt") bytes of generated text, mostly comments nested up to 8 deep."
  echo
  echo "| ratio | value |"
  echo "|---|---:|"
  printf "| runtime lookahead on / flex -Cf | %.2f |\n" "$(ratio_to quor_la flex_cf)"
  printf "| runtime lookahead on / lookahead off | %.2f |\n" "$(ratio_to quor_la quor_plain)"
  printf "| runtime string group / no groups (lookahead on) | %.2f |\n" "$(ratio_to groups_la quor_la)"
  ! has_row quor_state_la ||
    printf "| runtime state after every token / views (lookahead on) | %.2f |\n" \
      "$(ratio_to quor_state_la quor_views_la)"
  printf "| runtime peak RSS / corpus size | %.2f |\n" \
    "$(awk -v k="${RSS[quor_la]}" -v b="$(stat -c %s "$B/corpus.txt")" 'BEGIN { print k * 1024 / b }')"
  echo
  echo "Goals: medians over rounds of each round's ratio (the nested-comment goal in"
  echo "MB/s, the others in time; peak RSS from one run)."
  echo
  echo "| goal | ratio | bound | result |"
  echo "|---|---:|---|---|"
  goal "runtime batches, lookahead on / flex -Cf" "$(ratio_of quor_batch_la flex_cf)" "<=" 0.5
  goal "runtime batches, lookahead on / re2c" "$(ratio_of quor_batch_la re2c)" aim 0.9
  goal "runtime views, lookahead on / flex -Cf" "$(ratio_of quor_views_la flex_cf)" "<=" 0.75
  goal "runtime currentToken, lookahead on / flex -Cf" "$(ratio_of quor_la flex_cf)" "<=" 0.95
  goal "nested comments MB/s / C-like MB/s (views, lookahead on)" \
    "$(speed_of nested_views_la quor_views_la)" ">=" 0.6
  goal "UTF-8 stream / narrow stream (views, lookahead on, the same corpus)" \
    "$(ratio_of utf8_views_la quor_views_la)" "<=" 1.5
  goal "lookahead on / lookahead off (views)" "$(ratio_of quor_views_la quor_views_plain)" "<=" 1.2
  goal "string group / no groups (views, lookahead on)" "$(ratio_of groups_views_la quor_views_la)" "<=" 1.3
  goal "peak RSS / corpus size (views, lookahead on)" \
    "$([ -z "${RSS[quor_views_la]+set}" ] || awk -v k="${RSS[quor_views_la]}" -v b="$(stat -c %s "$CORPUS")" \
      'BEGIN { print k * 1024 / b }')" "<=" 1.1
  goal "Python: UTF-8 table (views) / re2c -8" "$(ratio_of py_utf8 py_re2c)" "<=" 1.2
  goal "Python: UTF-8 table / byte classes (views, string stream)" "$(ratio_of py_utf8 py_bytes)" "<=" 1.1
  goal "Python: UTF-8 table / byte classes (views, file stream)" \
    "$(ratio_of py_utf8_file py_bytes_file)" "<=" 1.1
  goal "Python: UTF-8 table / byte classes (views, push stream)" \
    "$(ratio_of py_utf8_push py_bytes_push)" "<=" 1.1
  goal "Python: UTF-8 table size, KiB" "$([ -z "$PY_SIZE" ] || awk -v b="$PY_SIZE" 'BEGIN { print b / 1024 }')" \
    "<=" 64
  goal "Python: UTF-8 table load, ms (median of 21)" "$PY_LOAD" "<=" 1
  echo
  if [ ${#PY_ROWS[@]} -gt 0 ]; then
    echo "Python-like tokenizer (examples/python/python.rules, lookahead on)."
    echo "Corpus: $(sed 's/^corpus: //' "$B/python_corpus.log")."
    echo "The tables with Unicode classes and with byte classes gave $PY_FAMILIES."
    echo
    echo "| program | tokens | median s | MB/s | Mtokens/s | time / re2c -8 | peak RSS MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for id in "${PY_ROWS[@]}"; do
      ms=$(median_ms "$id")
      bytes=$(stat -c %s "$PY_CORPUS")
      tok=$(tokens_of "$id")
      [ "$id" != py_scan ] || tok=$(tokens_of py_re2c)
      [ "$id" != py_touch ] || tok=
      awk -v l="$(label "$id")" -v ms="$ms" -v b="$bytes" -v t="${tok:-0}" \
        -v r="$(printf %.2f "$(ratio_to "$id" py_re2c)")" -v k="${RSS[$id]}" \
        'BEGIN { printf "| %s | %s | %.3f | %.0f | %s | %s | %.0f |\n", l, t ? t : "-", ms / 1000,
          b / 1e6 / (ms / 1000), t ? sprintf("%.1f", t / 1e6 / (ms / 1000)) : "-", r, k / 1024 }'
    done
    echo
    echo "| ratio (views) | value |"
    echo "|---|---:|"
    for pair in "py_cp py_utf8 code points, UTF-8 stream / UTF-8 table" \
        "py_scan py_utf8 QuorScan --count / library loop, UTF-8 table" \
        "py_utf8_copy py_utf8 currentToken / views, UTF-8 table" \
        "py_bytes py_flex byte classes / flex -Cf"; do
      set -- $pair
      v=$(ratio_of "$1" "$2")
      [ -z "$v" ] || printf "| %s | %.2f |\n" "${pair#* * }" "$v"
    done
    echo
    echo "| table | bytes | shape | load ms (median of 21) |"
    echo "|---|---:|---|---:|"
    for name in python python_bytes python_cp; do
      [ -z "${PY_TABLE_LINE[$name]+set}" ] || echo "${PY_TABLE_LINE[$name]}"
    done
    echo
  fi
  echo "Group switches ($SWITCH_ROUNDS run(s) each; the 1,000-keyword group: $SW_STATES):"
  echo
  echo "| group | literals | median s | ns per switch | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|"
  for id in "${SLOW_ROWS[@]}"; do
    ms=$(median_ms "$id")
    lits=$(( $(tokens_of "$id") / 3 ))
    awk -v l="$(label "$id")" -v ms="$ms" -v n="$lits" -v k="${RSS[$id]}" \
      'BEGIN { printf "| %s | %d | %.3f | %.0f | %.0f |\n", l, n, ms / 1000, ms * 1e6 / (2 * n), k / 1024 }'
  done
  printf "\nTime per switch, 1,000 keywords / 10 keywords: %.2f\n" \
    "$(awk -v a="$(median_ms switch1000)" -v b="$(median_ms switch10)" 'BEGIN { print a / b }')"
  echo
  echo "Large table ($LARGE; $KEYWORDS keywords and identifiers): load $LOAD"
} > "$FIG"
cat "$FIG"
echo "(written to $FIG)" >&2

# ---- Instruction counts (callgrind) on a 4 MiB prefix of the corpus (of the
# Python corpus for the Python-like rows): a table of all counts, then each
# program's costliest functions.
if [ "$PROFILE" = 1 ]; then
  say "profiling with callgrind"
  head -c $((4 * 1024 * 1024)) "$B/corpus.txt" > "$B/prefix.txt"
  head -c $((4 * 1024 * 1024)) "$B/python.txt" > "$B/python_prefix.txt"
  PROF=$BUILD/profile.md
  PROF_IDS=(flex_cf re2c quor_la quor_plain)
  [ "$VIEWS" = 0 ] || PROF_IDS+=(quor_views_la quor_views_plain groups_views_la utf8_views_la)
  ! has_row quor_batch_la || PROF_IDS+=(quor_batch_la)
  for id in py_flex py_re2c py_utf8 py_bytes py_cp; do ! has_row "$id" || PROF_IDS+=("$id"); done
  SUMMARY=$B/profile.summary SECTIONS=$B/profile.sections
  : > "$SUMMARY"
  : > "$SECTIONS"
  for id in "${PROF_IDS[@]}"; do
    CORPUS=$B/prefix.txt PY_CORPUS=$B/python_prefix.txt cmd_of "$id"
    line=$(valgrind --tool=callgrind --callgrind-out-file="$B/callgrind.$id" "${CMD[@]}" 2> /dev/null)
    tok=$(echo "$line" | sed -n 's/^tokens=\([0-9]*\) .*/\1/p')
    total=$(callgrind_annotate "$B/callgrind.$id" 2> /dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
    awk -v l="$(label "$id")" -v t="$total" -v b=$((4 * 1024 * 1024)) -v n="$tok" \
      'BEGIN { printf "| %s | %d | %.1f | %.1f | %.1f |\n", l, n, t / 1e6, t / b, t / n }' >> "$SUMMARY"
    {
      echo
      echo "## $(label "$id")"
      echo
      awk -v t="$total" -v b=$((4 * 1024 * 1024)) -v n="$tok" \
        'BEGIN { printf "%s instructions: %.1f per byte, %.1f per token (%d tokens)\n", t, t / b, t / n, n }'
      echo
      echo '```'
      callgrind_annotate "$B/callgrind.$id" 2> /dev/null |
        sed -n -e 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' \
          -e 's/^ *\([0-9,]* ([ 0-9.]*%)\) *[^ :]*:\(.*\) \[[^]]*\]$/\1 \2/p' | head -n 12
      echo '```'
    } >> "$SECTIONS"
  done
  {
    echo "# Instruction counts, 4 MiB prefix of the corpus"
    echo
    echo "| program | tokens | million instructions | per byte | per token |"
    echo "|---|---:|---:|---:|---:|"
    cat "$SUMMARY" "$SECTIONS"
  } > "$PROF"
  cat "$PROF"
  echo "(written to $PROF)" >&2
fi
