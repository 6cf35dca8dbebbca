#!/bin/sh
# QuorScan on 1,000 header files from /usr/include and the compiler's own
# include folders (FILES: that many, 0 for all, about 7,000 and 100 MB)
# with the C-like rules: wall time of -j 1 against -j N (default: every
# core) over 11 rounds, each running -j 1 first, so that a slow phase of
# the machine hits both alike; the medians of each and the median of the
# rounds' ratios. Then the same with --count, which scans without writing
# the tokens. The outputs are compared too: -j must not change a byte.
#
# Each round also runs the machine's own bound for the same work, before or
# after -j N in turns from round to round: the list cut into N parts of
# equal bytes (largest file first, each to the lightest part), scanned by N
# separate processes with -j 1 at once. Shared or throttled cores give less
# than N times, and the two speed-ups side by side tell what is the
# machine's and what is -j's. With GNU time (/usr/bin/time), the medians
# of the CPU seconds and page faults of -j N and of the N processes
# together follow.
#
# The lists are given with --files-from: xargs cuts a long list into
# several runs, and a -j N run that ends and starts again in the middle
# of the list is not what is measured.
#
# Usage: bench/scan_jobs.sh BUILD_DIR [N [ROUNDS [FILES]]]
set -eu

build=${1:?usage: scan_jobs.sh BUILD_DIR [N [ROUNDS [FILES]]]}
jobs=${2:-$(nproc)}
rounds=${3:-11}
files=${4:-1000}
src=$(cd "$(dirname "$0")/.." && pwd)
scan=$build/scan/QuorScan
rules=$src/examples/clike/clike.rules
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find /usr/include /usr/lib/gcc/*/*/include -name '*.h' -type f 2>/dev/null | LC_ALL=C sort >"$work/all"
if [ "$files" -gt 0 ]; then head -n "$files" "$work/all"; else cat "$work/all"; fi >"$work/files"
count=$(wc -l <"$work/files")
size=$(xargs cat <"$work/files" | wc -c)
echo "$count files, $size bytes, -j 1 against -j $jobs, $rounds rounds"

# The parts: $work/part.0 ... part.N-1.
xargs stat -c '%s %n' <"$work/files" | sort -rn | awk -v n="$jobs" -v dir="$work" '
  { best = 0
    for (i = 1; i < n; i++) if (load[i] < load[best]) best = i
    load[best] += $1
    print $2 > (dir "/part." best) }'

# GNU time for CPU seconds and page faults, when there is one.
gnutime=
if /usr/bin/time -f %U true >/dev/null 2>&1; then gnutime=/usr/bin/time; fi

# Runs a command with its CPU seconds and page faults into the file $1.
timed() {
  out=$1
  shift
  if [ -n "$gnutime" ]; then
    "$gnutime" -f '%U %S %R' -o "$out" "$@"
  else
    "$@"
  fi
}

# Wall seconds of one run with -j $1 and the options in $opts. The timed
# runs write to /dev/null: the output is nine times the input, and writing it
# to a disk is one stream whatever -j is, so it would measure the disk.
seconds() {
  start=$(date +%s.%N)
  timed "$work/cpu.many" "$scan" $opts -j "$1" --files-from "$work/files" "$rules" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# Wall seconds of the N parts scanned by N processes at once.
apart() {
  start=$(date +%s.%N)
  for part in "$work"/part.*; do
    timed "$work/cpu.${part##*/}" "$scan" $opts -j 1 --files-from "$part" "$rules" >/dev/null 2>&1 &
  done
  wait
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# CPU seconds and page faults of the last run(s) timed, appended to $1.cpu
# and $1.faults: -j N's from cpu.many, the processes' summed over the parts.
usage() {
  [ -n "$gnutime" ] || return 0
  if [ "$1" = many ]; then files=$work/cpu.many; else files=$(ls "$work"/cpu.part.*); fi
  # shellcheck disable=SC2086
  cat $files | awk '{ u += $1; s += $2; f += $3 } END { print u + s >> "'"$work/$1.cpu"'"; print f >> "'"$work/$1.faults"'" }'
}

# The output of one run with -j $1 into $work/out.J, untimed.
keep() {
  "$scan" $opts -j "$1" --files-from "$work/files" "$rules" >"$work/out.$1" 2>/dev/null
}

median() {  # of the numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for opts in "" "--count"; do
  : >"$work/one"
  : >"$work/many"
  : >"$work/ratio"
  : >"$work/apart"
  : >"$work/bound"
  : >"$work/share"
  : >"$work/many.cpu"
  : >"$work/many.faults"
  : >"$work/apart.cpu"
  : >"$work/apart.faults"
  i=0
  while [ "$i" -lt "$rounds" ]; do
    # The run right after another is slower by up to a tenth here (with
    # --count, -j 3 right after -j 1 got 1.01 of the processes' speed, and
    # 1.11 with the processes in between), so -j N and the processes take
    # turns at that place.
    a=$(seconds 1)
    if [ $((i % 2)) -eq 0 ]; then
      b=$(seconds "$jobs")
      usage many
      c=$(apart)
      usage apart
    else
      c=$(apart)
      usage apart
      b=$(seconds "$jobs")
      usage many
    fi
    echo "$a" >>"$work/one"
    echo "$b" >>"$work/many"
    echo "$c" >>"$work/apart"
    echo "scale=4; $a / $b" | bc >>"$work/ratio"
    echo "scale=4; $a / $c" | bc >>"$work/bound"
    echo "scale=4; $c / $b" | bc >>"$work/share"
    i=$((i + 1))
  done
  keep 1
  keep "$jobs"
  cmp -s "$work/out.1" "$work/out.$jobs" || { echo "the outputs differ"; exit 1; }
  echo "${opts:-tokens}: -j 1 $(median <"$work/one" | xargs printf '%.3f') s," \
       "-j $jobs $(median <"$work/many" | xargs printf '%.3f') s, speed-up $(median <"$work/ratio" | xargs printf '%.2f');" \
       "$jobs processes $(median <"$work/apart" | xargs printf '%.3f') s, speed-up $(median <"$work/bound" | xargs printf '%.2f');" \
       "-j $jobs gets $(median <"$work/share" | xargs printf '%.2f') of the processes' speed"
  if [ -n "$gnutime" ]; then
    echo "${opts:-tokens}: CPU -j $jobs $(median <"$work/many.cpu" | xargs printf '%.3f') s," \
         "$jobs processes $(median <"$work/apart.cpu" | xargs printf '%.3f') s;" \
         "page faults -j $jobs $(median <"$work/many.faults"), $jobs processes $(median <"$work/apart.faults")"
  fi
done
