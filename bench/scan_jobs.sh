#!/bin/sh
# QuorScan on 1,000 header files from /usr/include with the C-like rules:
# wall time of -j 1 against -j N (default: every core), the median of five
# runs each, and the speed-up; then the same with --count, which scans without
# writing the tokens. The outputs are compared too: -j must not change a byte.
#
# Usage: bench/scan_jobs.sh BUILD_DIR [N]
set -eu

build=${1:?usage: scan_jobs.sh BUILD_DIR [N]}
jobs=${2:-$(nproc)}
src=$(cd "$(dirname "$0")/.." && pwd)
scan=$build/scan/QuorScan
rules=$src/examples/clike/clike.rules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find /usr/include -name '*.h' -type f | LC_ALL=C sort | head -n 1000 >"$work/files"
count=$(wc -l <"$work/files")
size=$(xargs cat <"$work/files" | wc -c)
echo "$count files, $size bytes, -j 1 against -j $jobs"

# Wall seconds of one run with -j $1 and the options in $opts. The timed
# runs write to /dev/null: the output is six times the input, and writing it
# to a disk is one stream whatever -j is, so it would measure the disk.
seconds() {
  start=$(date +%s.%N)
  xargs "$scan" $opts -j "$1" "$rules" <"$work/files" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# The output of one run with -j $1 into $work/out.J, untimed.
keep() {
  xargs "$scan" $opts -j "$1" "$rules" <"$work/files" >"$work/out.$1"
}

median() {  # of five runs with -j $1
  for i in 1 2 3 4 5; do seconds "$1"; done | sort -n | sed -n 3p
}

for opts in "" "--count"; do
  one=$(median 1)
  many=$(median "$jobs")
  keep 1
  keep "$jobs"
  cmp -s "$work/out.1" "$work/out.$jobs" || { echo "the outputs differ"; exit 1; }
  echo "${opts:-tokens}: -j 1: ${one} s, -j $jobs: ${many} s, speed-up $(echo "scale=2; $one / $many" | bc)"
done
