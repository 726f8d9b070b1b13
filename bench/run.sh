#!/usr/bin/env bash
# The scanning benchmark. Generates its logs from a fixed seed in a scratch
# directory, then times, side by side and several rounds each, quorvel with
# 1000 names and with one, wc -l (the cost of reading the bytes),
# grep -c -F -f with the same names, ripgrep where installed, and the
# reference scan on a slice of each log, scaled up. Prints medians, MB/s,
# ratios and peak memory, and fails if quorvel's report differs from the
# reference's.
#
#   bench/run.sh [BUILD_DIR [MIB [ROUNDS]]]     (defaults: build 1024 5)
#
# The logs (2 x MIB MiB and a 100 MiB single line) go to
# $QUORVEL_BENCH_DIR, /tmp/quorvel-bench by default, never into the tree.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mib=${2:-1024}
rounds=${3:-5}
slice_mib=8
dir=${QUORVEL_BENCH_DIR:-/tmp/quorvel-bench}
mkdir -p "$dir"
quorvel=$build/quorvel
reference=$build/bench/bench_reference

for kind in realistic worst; do
  if [ ! -f "$dir/$kind.log" ] ||
     [ "$(stat -c %s "$dir/$kind.log")" -lt $(( (mib - 1) << 20 )) ]; then
    "$build/bench/bench_make_log" "$kind" "$mib" "$dir"
  fi
  head -c $(( slice_mib << 20 )) "$dir/$kind.log" > "$dir/$kind-slice.log"
done
[ -f "$dir/long-line.log" ] || "$build/bench/bench_make_log" long-line 100 "$dir"

# measure ROUNDS: runs the commands in $dir/commands, one a line, in turn
# ROUNDS times over (so that a machine's drift touches them all alike) and
# prints, a line each, the median wall seconds and the largest peak
# resident KiB, from the shell's clock and /usr/bin/time.
measure() {
  local rounds=$1 start end rss i c
  local -a cmds
  mapfile -t cmds < "$dir/commands"
  for ((c = 0; c < ${#cmds[@]}; c++)); do : > "$dir/times.$c"; echo 0 > "$dir/peak.$c"; done
  for ((i = 0; i < rounds; i++)); do
    for ((c = 0; c < ${#cmds[@]}; c++)); do
      start=$(date +%s%N)
      # Into a file: GNU grep stops at the first match when it writes to
      # /dev/null.
      eval "/usr/bin/time -f %M -o '$dir/rss' ${cmds[c]}" > "$dir/stdout" 2>&1 || true
      end=$(date +%s%N)
      echo $(( end - start )) >> "$dir/times.$c"
      rss=$(tail -n 1 "$dir/rss")
      (( rss > $(cat "$dir/peak.$c") )) && echo "$rss" > "$dir/peak.$c"
    done
  done
  for ((c = 0; c < ${#cmds[@]}; c++)); do
    sort -n "$dir/times.$c" | awk -v k="$(cat "$dir/peak.$c")" \
      '{ t[NR] = $1 } END { printf "%.3f %s\n", t[int((NR + 1) / 2)] / 1e9, k }'
  done
}

row() {  # label seconds peak_kib bytes floor_seconds
  awk -v l="$1" -v s="$2" -v k="$3" -v b="$4" -v f="$5" 'BEGIN {
    printf "  %-34s %8.3f s %9.0f MB/s %8.2fx wc -l %7.1f MiB\n",
      l, s, b / s / 1e6, s / f, k / 1024 }'
}

status=0
echo "quorvel scanning benchmark: $(date -u +%Y-%m-%d), $(nproc) cores," \
     "$rounds rounds each, medians"
for kind in realistic worst; do
  log=$dir/$kind.log
  slice=$dir/$kind-slice.log
  bytes=$(stat -c %s "$log")
  slice_bytes=$(stat -c %s "$slice")
  cat "$log" > /dev/null  # into the page cache
  echo "$kind log, $(( bytes >> 20 )) MiB:"

  {
    echo "wc -l '$log'"
    echo "grep -c -F -f '$dir/names.txt' '$log'"
    echo "'$quorvel' '$dir/users.cfg' '$log' '$dir/report.txt'"
    echo "'$quorvel' '$dir/one.cfg' '$log' '$dir/report.txt'"
    if command -v rg > /dev/null; then
      echo "rg -c -F -f '$dir/names.txt' '$log'"
    fi
  } > "$dir/commands"
  mapfile -t results < <(measure "$rounds")
  read -r wc_s wc_k <<< "${results[0]}"
  read -r grep_s grep_k <<< "${results[1]}"
  read -r q_s q_k <<< "${results[2]}"
  read -r q1_s q1_k <<< "${results[3]}"
  row "wc -l" "$wc_s" "$wc_k" "$bytes" "$wc_s"
  row "grep -c -F -f names (1000)" "$grep_s" "$grep_k" "$bytes" "$wc_s"
  if [ ${#results[@]} -gt 4 ]; then
    read -r rg_s rg_k <<< "${results[4]}"
    row "rg -c -F -f names (1000)" "$rg_s" "$rg_k" "$bytes" "$wc_s"
  fi
  row "quorvel, 1000 names" "$q_s" "$q_k" "$bytes" "$wc_s"
  row "quorvel, 1 name" "$q1_s" "$q1_k" "$bytes" "$wc_s"
  # The reference is about a thousand times slower: it scans a slice, and
  # its time is scaled to the whole log.
  echo "'$reference' '$dir/users.cfg' '$slice' '$dir/reference.txt'" > "$dir/commands"
  read -r ref_s ref_k < <(measure 3)
  ref_scaled=$(awk -v s="$ref_s" -v a="$slice_bytes" -v b="$bytes" 'BEGIN { printf "%.3f", s * b / a }')
  row "reference, 1000 names (scaled)" "$ref_scaled" "$ref_k" "$bytes" "$wc_s"
  echo "    (the reference scanned the first $slice_mib MiB in ${ref_s} s)"
  awk -v q="$q_s" -v g="$grep_s" -v r="$ref_scaled" 'BEGIN {
    printf "  quorvel is %.1fx faster than grep -c -F -f, %.0fx faster than the reference\n",
      g / q, r / q }'

  # The same report as the reference, on the slice.
  for cfg in users one; do
    "$quorvel" "$dir/$cfg.cfg" "$slice" "$dir/quorvel-slice.txt" > /dev/null
    "$reference" "$dir/$cfg.cfg" "$slice" "$dir/reference-slice.txt" > /dev/null
    if cmp -s "$dir/quorvel-slice.txt" "$dir/reference-slice.txt"; then
      echo "  report on the slice with $cfg.cfg: the same as the reference's"
    else
      echo "  report on the slice with $cfg.cfg: DIFFERS from the reference's"
      status=1
    fi
  done
done

long=$dir/long-line.log
echo "'$quorvel' '$dir/users.cfg' '$long' '$dir/report.txt'" > "$dir/commands"
read -r long_s long_k < <(measure 1)
echo "one line of 100 MiB: $long_s s, peak $(( long_k / 1024 )) MiB"
exit $status
