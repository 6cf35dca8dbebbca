#!/bin/sh
# Peak memory (maximum resident set size, from /usr/bin/time -v) of QuorScan
# scanning C-like files of 1 MB to 1 GB through the file stream, bytes and
# UTF-8, beside the test driver, which reads its input into a string first.
# The file stream's peak should stay flat; the driver's grows with the file.
#
# Usage: bench/stream_memory.sh BUILD_DIR [LARGEST_MB]
#   BUILD_DIR   a release build with QuorScan and QuorScannerTest
#   LARGEST_MB  the largest input in MB (default 1000); the driver is run up
#               to 100 MB only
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
