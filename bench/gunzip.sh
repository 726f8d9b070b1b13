#!/usr/bin/env bash
# The inflate on its own, for compressed logs: decodes one realistic log
# held as one .gz (gzip -6) with each inflate library of the build, side by
# side with `zcat > /dev/null`, several rounds each, and prints medians,
# MB/s of text, peak memory and each ratio to zcat. Fails if a library's
# text is not the log's size.
#
#   bench/gunzip.sh [BUILD_DIR [MIB [ROUNDS]]]  (defaults: build 1024 5)
#
# The log and its .gz go to $QUORVEL_BENCH_DIR, /tmp/quorvel-bench by
# default, beside those of bench/run.sh.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mib=${2:-1024}
rounds=${3:-5}
dir=${QUORVEL_BENCH_DIR:-/tmp/quorvel-bench}
mkdir -p "$dir"
log=$dir/realistic.log
if [ ! -f "$log" ] || [ "$(stat -c %s "$log")" -lt $(( (mib - 1) << 20 )) ]; then
  "$build/bench/bench_make_log" realistic "$mib" "$dir"
fi
if [ ! -f "$log.gz" ] || [ "$log.gz" -ot "$log" ]; then
  gzip -6 -c "$log" > "$log.gz"
fi
bytes=$(stat -c %s "$log")
cat "$log.gz" > /dev/null  # into the page cache

libraries=()
for l in isa-l zlib; do
  if "$build/bench/bench_gunzip" "$l" /dev/null 2>&1 | grep -q 'not in this build'; then
    echo "$l: not in this build"
  else
    libraries+=("$l")
  fi
done
cmds=("zcat '$log.gz' > /dev/null")
for l in "${libraries[@]}"; do
  cmds+=("'$build/bench/bench_gunzip' $l '$log.gz' > '$dir/gunzip.$l'")
done

# Each round runs every command once, so that a machine's drift touches
# them all alike.
for ((c = 0; c < ${#cmds[@]}; c++)); do
  : > "$dir/gunzip-times.$c"
  : > "$dir/gunzip-cpu.$c"
  echo 0 > "$dir/gunzip-peak.$c"
done
for ((i = 0; i < rounds; i++)); do
  for ((c = 0; c < ${#cmds[@]}; c++)); do
    start=$(date +%s%N)
    eval "/usr/bin/time -f '%M %U %S' -o '$dir/gunzip-rss' ${cmds[c]}"
    end=$(date +%s%N)
    echo $(( end - start )) >> "$dir/gunzip-times.$c"
    read -r rss user sys < <(tail -n 1 "$dir/gunzip-rss")
    awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f\n", (u + s) * 1e9 }' >> "$dir/gunzip-cpu.$c"
    (( rss > $(cat "$dir/gunzip-peak.$c") )) && echo "$rss" > "$dir/gunzip-peak.$c"
  done
done

median() { sort -n "$1" | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e9 }'; }
echo "$(( bytes >> 20 )) MiB of log as $(( $(stat -c %s "$log.gz") >> 20 )) MiB of gzip -6, medians of $rounds rounds:"
zcat_s=$(median "$dir/gunzip-times.0")
zcat_cpu=$(median "$dir/gunzip-cpu.0")
status=0
for ((c = 0; c < ${#cmds[@]}; c++)); do
  label=zcat
  if [ "$c" -gt 0 ]; then
    label="reader, ${libraries[c - 1]}"
    got=$(awk '{ print $1 }' "$dir/gunzip.${libraries[c - 1]}")
    [ "$got" = "$bytes" ] || { echo "  $label: $got bytes, not $bytes"; status=1; }
  fi
  awk -v l="$label" -v s="$(median "$dir/gunzip-times.$c")" -v z="$zcat_s" \
    -v c="$(median "$dir/gunzip-cpu.$c")" -v zc="$zcat_cpu" \
    -v b="$bytes" -v k="$(cat "$dir/gunzip-peak.$c")" 'BEGIN {
    printf "  %-16s %7.3f s %6.0f MB/s %6.1f MiB  %5.2fx zcat   CPU %6.3f s  %5.2fx zcat\n",
           l, s, b / s / 1e6, k / 1024, s / z, c, c / zc
  }'
done
for l in "${libraries[@]}"; do echo "  $l: $(cat "$dir/gunzip.$l")"; done
exit $status
