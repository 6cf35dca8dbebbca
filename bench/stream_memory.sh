#!/bin/sh
# Peak memory (maximum resident set size, from /usr/bin/time -v) of QuorScan
# scanning C-like files of 1 MB to 1 GB through the file stream, bytes and
# UTF-8, beside the test driver, which reads its input into a string first.
# The file stream's peak should stay flat; the driver's grows with the file.
# Then the peak of scans of one long ignored token and of one skip run:
# QuorScan over x, 512 MiB of blanks (Blank [ ]+ ignore) and y, in both
# modes and with --utf8; a push scan (bench/quor_tokens.cpp --push, fed
# from the file a chunk at a time) of 1 GiB of blanks; and x, 512 MiB of
# blanks and y through the file stream and a push scan with the skip set
# {' '}. Each should stay within a few MB: an ignored token keeps only
# what its end and positions need.
#
# Usage: bench/stream_memory.sh BUILD_DIR [LARGEST_MB]
#   BUILD_DIR   a release build with QuorScan and QuorScannerTest
#   LARGEST_MB  the largest input in MB (default 1000); the driver is run up
#               to 100 MB only
# The work files (up to 1 GiB) are made in a temporary folder (TMPDIR) and
# removed.
set -eu

build=${1:?usage: stream_memory.sh BUILD_DIR [LARGEST_MB]}
largest=${2:-1000}
src=$(cd "$(dirname "$0")/.." && pwd)
scan=$build/scan/QuorScan
driver=$build/QuorScannerTest
rules=$src/examples/clike/clike.rules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tablegen/QuorTableGen" "$rules" -o "$work/clike.ltbl"

# One MB of the example's sample, repeated to each size.
: >"$work/chunk"
while [ "$(wc -c <"$work/chunk")" -lt 1048576 ]; do cat "$src/examples/clike/sample.c" >>"$work/chunk"; done
head -c 1048576 "$work/chunk" >"$work/mb"

peak() {  # peak RSS in KB of the command given
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

printf '%8s  %14s  %14s  %14s\n' "input MB" "QuorScan KB" "--utf8 KB" "driver KB"
for mb in 1 10 100 1000; do
  [ "$mb" -le "$largest" ] || break
  i=0
  : >"$work/in.c"
  while [ "$i" -lt "$mb" ]; do cat "$work/mb" >>"$work/in.c"; i=$((i + 1)); done
  bytes=$(peak "$scan" --count "$rules" "$work/in.c")
  utf8=$(peak "$scan" --count --utf8 "$rules" "$work/in.c")
  drv=-
  if [ "$mb" -le 100 ]; then drv=$(peak "$driver" -l "$work/clike.ltbl" -f "$work/in.c"); fi
  printf '%8s  %14s  %14s  %14s\n' "$mb" "$bytes" "$utf8" "$drv"
  rm -f "$work/in.c"
done

# One long ignored token, and one skip run; the inputs are made in $work.
cxx="${CXX:-g++} -O2 -std=c++17 -I$src/bench"
$cxx -I"$src/scanner/include" -I"$build/include" -o "$work/quor_tokens" \
  "$src/bench/quor_tokens.cpp" "$build/libQuorScanner.a"
printf '%%language blanks\nX x\nY y\nBlank [ ]+ ignore\n' >"$work/blanks.rules"
"$build/tablegen/QuorTableGen" "$work/blanks.rules" -o "$work/blanks.ltbl"
blanks() { head -c "$1" /dev/zero | tr '\0' ' '; }
{ printf x; blanks $((512 * 1024 * 1024)); printf y; } >"$work/stretch.txt"
echo
printf '%-52s  %10s\n' "x + 512 MiB of blanks + y" "peak KB"
printf '%-52s  %10s\n' "QuorScan (Blank ignored)" "$(peak "$scan" "$work/blanks.rules" "$work/stretch.txt")"
printf '%-52s  %10s\n' "QuorScan -L" "$(peak "$scan" -L "$work/blanks.rules" "$work/stretch.txt")"
printf '%-52s  %10s\n' "QuorScan --utf8" "$(peak "$scan" --utf8 "$work/blanks.rules" "$work/stretch.txt")"
printf '%-52s  %10s\n' "file stream, skip set {' '}" \
  "$(peak "$work/quor_tokens" "$work/blanks.ltbl" "$work/stretch.txt" --views --file --skip-blanks)"
printf '%-52s  %10s\n' "push scan, 64 KiB chunks, skip set {' '}" \
  "$(peak "$work/quor_tokens" "$work/blanks.ltbl" "$work/stretch.txt" --views --file --push 65536 --skip-blanks)"
rm -f "$work/stretch.txt"
blanks $((1024 * 1024 * 1024)) >"$work/gib.txt"
printf '%-52s  %10s\n' "push scan of 1 GiB of blanks, 64 KiB chunks" \
  "$(peak "$work/quor_tokens" "$work/blanks.ltbl" "$work/gib.txt" --views --file --push 65536)"
rm -f "$work/gib.txt"
