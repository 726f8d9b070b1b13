#!/usr/bin/env bash
# The scanning benchmark. Generates its logs from a fixed seed in a scratch
# directory, then times quorvel with 1000 names side by side with a
# yardstick, several rounds each: wc -l and cat (the cost of reading the
# bytes) for one big log, on all cores and under taskset; cat and ripgrep
# for sets of many small logs cut from it; zcat and rg -z for it as one
# gzip file and as 1 MiB gzip pieces, and cat | wc -l for it through a
# pipe as standard input; quorvel with --log-format=auto, -w, -i and the
# three together beside itself without them, and --json beside the text
# report's run on the big log and on the 100 KB set; the merge of 1 000 JSON
# reports beside jq reading them, and the fleet runner on a local Dask
# cluster of 4 workers beside one run on the same 4 cores. Prints medians,
# MB/s, peak memory and each ratio to its yardstick with the target beside
# it (the median of the rounds' own ratios, each round running both; the
# option and --json rows in processor time too), and fails if a report
# differs from the reference scan's or from a run with QUORVEL_THREADS=1.
# Run as root with apt-get, it installs the yardsticks that are missing
# (ripgrep).
#
#   bench/run.sh [BUILD_DIR [MIB [ROUNDS [ROW...]]]]  (defaults: build 1024 5)
#
# ROWs (default all): realistic worst cores-8 cores-4 core-1 worst-cores-8
# set-100k set-1k long-line gzip-one stdin gzip-set auto word ignore-case
# auto-word-ignore-case since auto-set-1k json json-set progress
# progress-set merge fleet-shared. set-1k and progress-set run
# QUORVEL_BENCH_SET_1K_ROUNDS rounds, ROUNDS unless set.
#
# The inputs (2 x MIB MiB of logs, the same again cut into 100 KB files,
# 100 MiB cut into 1 KB files and a 100 MiB single line) go to
# $QUORVEL_BENCH_DIR, /tmp/quorvel-bench by default, never into the tree.
set -euo pipefail
all_rows=(realistic worst cores-8 cores-4 core-1 worst-cores-8 set-100k
          set-1k long-line gzip-one stdin gzip-set auto word ignore-case
          auto-word-ignore-case since auto-set-1k json json-set progress
          progress-set merge fleet-shared)
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mib=${2:-1024}
rounds=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=("${all_rows[@]}")
for r in "${rows[@]}"; do
  if [[ " ${all_rows[*]} " != *" $r "* ]]; then
    echo "unknown row: $r (rows: ${all_rows[*]})" >&2
    exit 1
  fi
done
set_1k_rounds=${QUORVEL_BENCH_SET_1K_ROUNDS:-$rounds}
slice_mib=8
dir=${QUORVEL_BENCH_DIR:-/tmp/quorvel-bench}
mkdir -p "$dir"
quorvel=$build/quorvel
reference=$build/bench/bench_reference
make_log=$build/bench/bench_make_log
# Every run but those that ask for one thread chooses its own number.
unset QUORVEL_THREADS
# need COMMAND PACKAGE: installs a yardstick that is missing from Debian's
# archive where this runs as root with apt-get, and says whether it is
# there now.
need() {
  command -v "$1" > /dev/null && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get > /dev/null; then
    echo "installing $2 for $1" >&2
    apt-get install -y -q "$2" > /dev/null 2>&1 || true
  fi
  command -v "$1" > /dev/null
}
need /usr/bin/time time || { echo "/usr/bin/time is needed" >&2; exit 1; }
need taskset util-linux || true
need zcat gzip || true
have_rg=$(need rg ripgrep && echo yes || echo no)
no_rg="  rg -c -F -f: not installed (apt-get install ripgrep), left out"
status=0
declare -A made=()

# once KEY COMMAND...: runs the command the first time KEY is asked for in
# this run of the benchmark.
once() {
  local key=$1
  shift
  [ -n "${made[$key]:-}" ] && return
  "$@"
  made[$key]=1
}

# The log of KIND and its first slice_mib MiB, kept between runs.
make_kind_log() {
  local kind=$1
  if [ ! -f "$dir/$kind.log" ] ||
     [ "$(stat -c %s "$dir/$kind.log")" -lt $(( (mib - 1) << 20 )) ]; then
    "$make_log" "$kind" "$mib" "$dir"
  fi
  head -c $(( slice_mib << 20 )) "$dir/$kind.log" > "$dir/$kind-slice.log"
}
ensure_log() { once "log $1" make_kind_log "$1"; }

# The set NAME: the first MIB MiB of the realistic log cut into files of at
# most MAX_BYTES, remade when the log or the sizes change. NAME.list holds
# its files in order for xargs.
make_set() {
  local name=$1 max_bytes=$2 limit=$3 stamp
  stamp="$max_bytes $limit $(stat -c '%s %Y' "$dir/realistic.log")"
  if [ "$(cat "$dir/$name.made" 2> /dev/null)" != "$stamp" ]; then
    rm -rf "${dir:?}/$name" "$dir/$name.made"
    mkdir "$dir/$name"
    "$make_log" split "$max_bytes" "$dir/realistic.log" "$limit" "$dir/$name"
    find "$dir/$name" -name '*.log' -print0 | sort -z > "$dir/$name.list"
    echo "$stamp" > "$dir/$name.made"
  fi
}

# measure ROUNDS: runs the commands in $dir/commands, one a line, in turn
# ROUNDS times over (so that a machine's drift touches them all alike) and
# prints, a line each, the median wall seconds and the largest peak
# resident KiB, from the shell's clock and /usr/bin/time. Each round's
# wall and processor seconds stay in times.N and cpu.N, a line a round,
# for the paired ratios.
measure() {
  local rounds=$1 start end rss user sys i c
  local -a cmds
  mapfile -t cmds < "$dir/commands"
  for ((c = 0; c < ${#cmds[@]}; c++)); do
    : > "$dir/times.$c"
    : > "$dir/cpu.$c"
    echo 0 > "$dir/peak.$c"
  done
  for ((i = 0; i < rounds; i++)); do
    for ((c = 0; c < ${#cmds[@]}; c++)); do
      start=$(date +%s%N)
      # Into a file: GNU grep stops at the first match when it writes to
      # /dev/null.
      eval "/usr/bin/time -f '%M %U %S' -o '$dir/rss' ${cmds[c]}" > "$dir/stdout" 2>&1 || true
      end=$(date +%s%N)
      echo $(( end - start )) >> "$dir/times.$c"
      read -r rss user sys < <(tail -n 1 "$dir/rss")
      echo "$user $sys" | awk '{ printf "%.0f\n", ($1 + $2) * 1e9 }' >> "$dir/cpu.$c"
      (( rss > $(cat "$dir/peak.$c") )) && echo "$rss" > "$dir/peak.$c"
    done
  done
  for ((c = 0; c < ${#cmds[@]}; c++)); do
    sort -n "$dir/times.$c" | awk -v k="$(cat "$dir/peak.$c")" \
      '{ t[NR] = $1 } END { printf "%.3f %s\n", t[int((NR + 1) / 2)] / 1e9, k }'
  done
}

# paired KIND A B: the median over the last measured rounds of command A's
# time over command B's in the same round (KIND times: wall, cpu:
# processor time), so that the machine's drift between rounds cancels.
paired() {
  paste "$dir/$1.$2" "$dir/$1.$3" | awk '
    $2 > 0 { r[++n] = $1 / $2 }
    END {
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
      if (n == 0) print "nan"
      else printf "%.4f\n", n % 2 ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
    }'
}
wall() { paired times "$1" "$2"; }
cpu() { paired cpu "$1" "$2"; }

# timed ROUNDS COMMAND...: measures the commands side by side and leaves
# their medians in secs[] and their peaks in kib[], in the same order.
timed() {
  local n=$1 s k
  shift
  printf '%s\n' "$@" > "$dir/commands"
  secs=()
  kib=()
  while read -r s k; do
    secs+=("$s")
    kib+=("$k")
  done < <(measure "$n")
}

# show LABEL SECONDS KIB BYTES PEAK_TARGET [YARDSTICK RATIO TARGET]...:
# one row: time, throughput, peak memory, then the ratio to each yardstick
# (the paired median from wall or cpu) with its target beside it ("-": no
# target).
show() {
  awk 'BEGIN {
    s = ARGV[2]
    line = sprintf("  %-30s %7.3f s %6.0f MB/s %6.1f MiB", ARGV[1], s,
                   ARGV[4] / s / 1e6, ARGV[3] / 1024)
    line = line sprintf(" %-8s", ARGV[5] == "-" ? "" : "(<= " ARGV[5] ")")
    for (i = 6; i + 2 < ARGC; i += 3) {
      line = line sprintf("  %5.2fx %s", ARGV[i + 1], ARGV[i])
      if (ARGV[i + 2] != "-") line = line sprintf(" (target <= %s)", ARGV[i + 2])
    }
    sub(/ +$/, "", line)
    print line
    exit
  }' "$@"
}

# same WHAT A B: says whether two files are byte for byte the same; a
# difference fails the benchmark.
same() {
  if cmp -s "$2" "$3"; then
    echo "  $1: the same"
  else
    echo "  $1: DIFFERS"
    status=1
  fi
}

# The reference's report on the slice of KIND with CFG (users or one).
reference_slice() {
  "$reference" "$dir/$2.cfg" "$dir/$1-slice.log" "$dir/reference-$1-$2.txt" > /dev/null
}

# The report and output of quorvel on the whole log of KIND, one thread.
one_thread_run() {
  QUORVEL_THREADS=1 "$quorvel" "$dir/users.cfg" "$dir/$1.log" \
    "$dir/one-thread-$1.txt" > "$dir/one-thread-$1.out"
}

# check_log KIND PREFIX: quorvel, run with PREFIX (taskset, env) before it,
# gives the reference's report on the slice, and its last measured run on
# the whole log (q-report.txt, q-stdout.txt) the one-thread run's.
check_log() {
  local kind=$1 prefix=$2
  once "reference $kind users" reference_slice "$kind" users
  eval "$prefix '$quorvel' '$dir/users.cfg' '$dir/$kind-slice.log' '$dir/q-slice.txt'" > /dev/null
  same "report on the slice, against the reference's" \
    "$dir/q-slice.txt" "$dir/reference-$kind-users.txt"
  once "one thread $kind" one_thread_run "$kind"
  same "report on the whole log, against QUORVEL_THREADS=1" \
    "$dir/q-report.txt" "$dir/one-thread-$kind.txt"
  same "output on the whole log, against QUORVEL_THREADS=1" \
    "$dir/q-stdout.txt" "$dir/one-thread-$kind.out"
}

# One big log on every core the benchmark may use, with grep, ripgrep and
# the reference scan beside it.
single_row() {
  local kind=$1 log=$dir/$1.log slice=$dir/$1-slice.log bytes slice_bytes
  local t_wc t_cat t_one
  ensure_log "$kind"
  bytes=$(stat -c %s "$log")
  slice_bytes=$(stat -c %s "$slice")
  cat "$log" > /dev/null  # into the page cache
  echo "$kind log, $(( bytes >> 20 )) MiB, all $(nproc) cores:"
  if [ "$kind" = realistic ]; then
    t_wc=0.36 t_cat=1.0 t_one=0.5
  else
    t_wc=1.0 t_cat=- t_one=-
  fi
  local -a cmds=(
    "wc -l '$log'"
    "cat '$log' > /dev/null"
    "'$quorvel' '$dir/users.cfg' '$log' '$dir/q-report.txt' > '$dir/q-stdout.txt'"
    "'$quorvel' '$dir/one.cfg' '$log' '$dir/q-one.txt'"
    "grep -c -F -f '$dir/names.txt' '$log'")
  [ "$have_rg" = yes ] && cmds+=("rg -c -F -f '$dir/names.txt' '$log'")
  timed "$rounds" "${cmds[@]}"
  local wc=${secs[0]} cat=${secs[1]}
  show "wc -l" "$wc" "${kib[0]}" "$bytes" -
  show "cat > /dev/null" "$cat" "${kib[1]}" "$bytes" -
  show "quorvel, 1000 names" "${secs[2]}" "${kib[2]}" "$bytes" 16 \
    "wc -l" "$(wall 2 0)" "$t_wc" cat "$(wall 2 1)" "$t_cat"
  show "quorvel, 1 name" "${secs[3]}" "${kib[3]}" "$bytes" 16 \
    "wc -l" "$(wall 3 0)" "$t_one"
  show "grep -c -F -f, 1000 names" "${secs[4]}" "${kib[4]}" "$bytes" - \
    "wc -l" "$(wall 4 0)" -
  if [ "$have_rg" = yes ]; then
    show "rg -c -F -f, 1000 names" "${secs[5]}" "${kib[5]}" "$bytes" - \
      "wc -l" "$(wall 5 0)" -
  else
    echo "$no_rg"
  fi
  # The reference is about a thousand times slower: it scans a slice, and
  # its time is scaled to the whole log.
  timed 3 "'$reference' '$dir/users.cfg' '$slice' '$dir/reference-$kind-users.txt'"
  made["reference $kind users"]=1
  local scaled
  scaled=$(awk -v s="${secs[0]}" -v a="$slice_bytes" -v b="$bytes" \
           'BEGIN { printf "%.3f", s * b / a }')
  show "reference (scaled)" "$scaled" "${kib[0]}" "$bytes" - \
    "wc -l" "$(awk -v s="$scaled" -v w="$wc" 'BEGIN { print s / w }')" -
  echo "    (the reference scanned the first $slice_mib MiB in ${secs[0]} s)"
  check_log "$kind" ""
  once "reference $kind one" reference_slice "$kind" one
  "$quorvel" "$dir/one.cfg" "$slice" "$dir/q-slice.txt" > /dev/null
  same "report on the slice with one.cfg, against the reference's" \
    "$dir/q-slice.txt" "$dir/reference-$kind-one.txt"
}

# cores_row KIND CORES TARGET: one big log with quorvel, wc -l and cat all
# bound to CPUs 0 to CORES-1; on one core quorvel scans on its main thread
# alone.
cores_row() {
  local kind=$1 cores=$2 target=$3 log=$dir/$1.log bytes allowed prefix label
  local cpus=0
  [ "$cores" -eq 1 ] || cpus=0-$(( cores - 1 ))
  ensure_log "$kind"
  bytes=$(stat -c %s "$log")
  echo "$kind log, $(( bytes >> 20 )) MiB, taskset -c $cpus:"
  # taskset keeps to the CPUs that exist and fails without any; nproc
  # counts those this benchmark was itself allowed.
  allowed=$(taskset -c "$cpus" nproc 2> /dev/null || echo 0)
  [ "$(nproc)" -ge "$allowed" ] || allowed=$(nproc)
  if [ "$allowed" -lt "$cores" ]; then
    echo "  skipped: only $allowed of CPUs $cpus are usable here"
    return
  fi
  prefix="taskset -c $cpus" label=""
  if [ "$cores" -eq 1 ]; then
    prefix="$prefix env QUORVEL_THREADS=1" label=", 1 thread"
  fi
  cat "$log" > /dev/null
  timed "$rounds" "taskset -c $cpus wc -l '$log'" \
    "taskset -c $cpus cat '$log' > /dev/null" \
    "$prefix '$quorvel' '$dir/users.cfg' '$log' '$dir/q-report.txt' > '$dir/q-stdout.txt'"
  show "wc -l" "${secs[0]}" "${kib[0]}" "$bytes" -
  show "cat > /dev/null" "${secs[1]}" "${kib[1]}" "$bytes" -
  show "quorvel, 1000 names$label" "${secs[2]}" "${kib[2]}" "$bytes" 16 \
    "wc -l" "$(wall 2 0)" "$target" cat "$(wall 2 1)" -
  check_log "$kind" "$prefix"
}

# set_row NAME MAX_BYTES MIB ROUNDS SUBSET CAT_TARGET RG_TARGET: the first
# MIB MiB of the realistic log as files of at most MAX_BYTES, with cat of
# every file and ripgrep beside quorvel. The reference checks the files
# that SUBSET matches; the whole set is checked against one thread.
set_row() {
  local name=$1 max_bytes=$2 limit=$3 n=$4 subset=$5 t_cat=$6 t_rg=$7
  local set=$dir/$1 bytes files
  ensure_log realistic
  [ "$limit" -le "$mib" ] || limit=$mib
  make_set "$name" "$max_bytes" "$limit"
  files=$(tr -cd '\0' < "$dir/$name.list" | wc -c)
  xargs -0 -a "$dir/$name.list" cat > /dev/null
  bytes=$(wc -c --files0-from="$dir/$name.list" | tail -n 1 | cut -d' ' -f1)
  echo "$files logs of at most $max_bytes bytes ($(( bytes >> 20 )) MiB)," \
       "all $(nproc) cores, rounds: $n"
  [ "$n" -ge "$rounds" ] ||
    echo "  (fewer rounds: QUORVEL_BENCH_SET_1K_ROUNDS sets them)"
  local -a cmds=(
    "xargs -0 -a '$dir/$name.list' cat > /dev/null"
    "'$quorvel' '$dir/users.cfg' '$set/*.log' '$dir/q-report.txt' > '$dir/q-stdout.txt'")
  [ "$have_rg" = yes ] && cmds+=("rg -c -F -f '$dir/names.txt' '$set' > '$dir/rg.out'")
  timed "$n" "${cmds[@]}"
  local cat=${secs[0]}
  show "cat of every file" "$cat" "${kib[0]}" "$bytes" -
  if [ "$have_rg" = yes ]; then
    local rg=${secs[2]}
    show "rg -c -F -f, 1000 names" "$rg" "${kib[2]}" "$bytes" - \
      cat "$(wall 2 0)" -
    show "quorvel, 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
      cat "$(wall 1 0)" "$t_cat" rg "$(wall 1 2)" "$t_rg"
  else
    echo "$no_rg"
    show "quorvel, 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
      cat "$(wall 1 0)" "$t_cat"
  fi

  "$reference" "$dir/users.cfg" "$set/$subset" "$dir/reference-set.txt" > /dev/null
  "$quorvel" "$dir/users.cfg" "$set/$subset" "$dir/q-subset.txt" > /dev/null
  same "report on $subset ($(find "$set" -name "$subset" | wc -l) files), against the reference's" \
    "$dir/q-subset.txt" "$dir/reference-set.txt"
  QUORVEL_THREADS=1 "$quorvel" "$dir/users.cfg" "$set/*.log" \
    "$dir/one-thread-set.txt" > "$dir/one-thread-set.out"
  same "report on the whole set, against QUORVEL_THREADS=1" \
    "$dir/q-report.txt" "$dir/one-thread-set.txt"
  same "output on the whole set, against QUORVEL_THREADS=1" \
    "$dir/q-stdout.txt" "$dir/one-thread-set.out"
}

# same_after_first WHAT A B: as same, the report's first line (which names
# the log_file) left out.
same_after_first() {
  tail -n +2 "$2" > "$dir/after-first.a"
  tail -n +2 "$3" > "$dir/after-first.b"
  same "$1" "$dir/after-first.a" "$dir/after-first.b"
}

# The realistic log as one gzip file, kept between runs.
make_gzip_log() {
  local log=$dir/realistic.log gz=$dir/realistic.log.gz
  if [ ! -f "$gz" ] || [ "$gz" -ot "$log" ]; then
    gzip -6 -c "$log" > "$gz.part" && mv "$gz.part" "$gz"
  fi
}

# One big gzip log, which one core inflates, beside zcat.
gzip_one_row() {
  local gz=$dir/realistic.log.gz bytes
  ensure_log realistic
  once "gzip log" make_gzip_log
  once "one thread realistic" one_thread_run realistic
  bytes=$(stat -c %s "$dir/realistic.log")
  cat "$gz" > /dev/null
  echo "realistic log as one gzip file, $(( $(stat -c %s "$gz") >> 20 )) MiB" \
       "($(( bytes >> 20 )) MiB of text), all $(nproc) cores:"
  timed "$rounds" "zcat '$gz' > /dev/null" \
    "'$quorvel' '$dir/users.cfg' '$gz' '$dir/q-report.txt' > /dev/null"
  show "zcat > /dev/null" "${secs[0]}" "${kib[0]}" "$bytes" -
  show "quorvel, 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    zcat "$(wall 1 0)" 0.25
  same_after_first "report, against the plain log's" \
    "$dir/q-report.txt" "$dir/one-thread-realistic.txt"
}

# The realistic log through a pipe, as standard input, beside wc -l.
stdin_row() {
  local log=$dir/realistic.log bytes
  ensure_log realistic
  once "one thread realistic" one_thread_run realistic
  bytes=$(stat -c %s "$log")
  cat "$log" > /dev/null
  echo "realistic log, $(( bytes >> 20 )) MiB, through a pipe:"
  timed "$rounds" "cat '$log' | wc -l" \
    "cat '$log' | '$quorvel' '$dir/users.cfg' - '$dir/q-report.txt' > /dev/null"
  show "cat | wc -l" "${secs[0]}" "${kib[0]}" "$bytes" -
  show "cat | quorvel - , 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    "wc -l" "$(wall 1 0)" 1.1
  same_after_first "report, against the named log's" \
    "$dir/q-report.txt" "$dir/one-thread-realistic.txt"
}

# The first 1 GiB of the realistic log as 1 MiB pieces, plain and gzipped,
# kept between runs.
make_gzip_set() {
  local stamp
  stamp="$(stat -c '%s %Y' "$dir/realistic.log")"
  [ "$(cat "$dir/gz-set.made" 2> /dev/null)" = "$stamp" ] && return
  rm -rf "${dir:?}/gz-set" "${dir:?}/gz-set-plain" "$dir/gz-set.made"
  mkdir "$dir/gz-set" "$dir/gz-set-plain"
  head -c $(( 1 << 30 )) "$dir/realistic.log" |
    split -b $(( 1 << 20 )) -d -a 4 --additional-suffix=.log - "$dir/gz-set-plain/l"
  # gzip keeps each piece's time: the two sets are read in the same order.
  (cd "$dir/gz-set-plain" && ls | xargs -P "$(nproc)" -n 32 gzip -6 -k)
  mv "$dir"/gz-set-plain/*.gz "$dir/gz-set/"
  echo "$stamp" > "$dir/gz-set.made"
}

gzip_set_row() {
  local set=$dir/gz-set bytes
  ensure_log realistic
  once "gzip set" make_gzip_set
  bytes=$(( 1 << 30 ))
  cat "$set"/*.gz > /dev/null
  echo "$(ls "$set" | wc -l) gzip logs of 1 MiB of text ($(du -sm "$set" | cut -f1) MiB)," \
       "all $(nproc) cores:"
  local -a cmds=(
    "zcat '$set'/*.gz > /dev/null"
    "'$quorvel' '$dir/users.cfg' '$set/*.gz' '$dir/q-report.txt' > /dev/null")
  [ "$have_rg" = yes ] && cmds+=("rg -z -c -F -f '$dir/names.txt' '$set' > '$dir/rg.out'")
  timed "$rounds" "${cmds[@]}"
  show "zcat > /dev/null" "${secs[0]}" "${kib[0]}" "$bytes" -
  if [ "$have_rg" = yes ]; then
    show "rg -z -c -F -f, 1000 names" "${secs[2]}" "${kib[2]}" "$bytes" - \
      zcat "$(wall 2 0)" -
    show "quorvel, 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
      zcat "$(wall 1 0)" 0.08 rg "$(wall 1 2)" 0.3
  else
    echo "$no_rg"
    show "quorvel, 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
      zcat "$(wall 1 0)" 0.08
  fi
  "$quorvel" "$dir/users.cfg" "$dir/gz-set-plain/*.log" "$dir/q-plain.txt" > /dev/null
  same_after_first "report, against the plain pieces'" \
    "$dir/q-report.txt" "$dir/q-plain.txt"
}

# same_json WHAT JSON TEXT: a JSON report must parse as one; a run that
# still writes the text report for --json must write the text run's.
same_json() {
  if head -c 18 "$2" | grep -q '^{"quorvel_report":'; then
    if python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$2"; then
      echo "  $1: parses"
    else
      echo "  $1: DOES NOT PARSE"
      status=1
    fi
  else
    same "$1 (a text report), against the text run's" "$2" "$3"
  fi
}

# json_row LABEL PATTERN BYTES: quorvel with --json beside the same run
# with the text report, in the same rounds: finding each stamp's file,
# line and text costs only the runs that ask for it.
json_row() {
  local label=$1 pattern=$2 bytes=$3
  echo "$label, all $(nproc) cores, --json beside the text report:"
  timed "$rounds" \
    "'$quorvel' '$dir/users.cfg' '$pattern' '$dir/q-report.txt' > /dev/null" \
    "'$quorvel' --json '$dir/users.cfg' '$pattern' '$dir/q-json.txt' > /dev/null"
  show "quorvel, 1000 names" "${secs[0]}" "${kib[0]}" "$bytes" 16
  show "quorvel --json, 1000 names" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    "text" "$(wall 1 0)" 1.05 "text, cpu" "$(cpu 1 0)" -
  same_json "the --json report" "$dir/q-json.txt" "$dir/q-report.txt"
}

json_big_row() {
  local log=$dir/realistic.log
  ensure_log realistic
  cat "$log" > /dev/null
  json_row "realistic log, $(( $(stat -c %s "$log") >> 20 )) MiB" "$log" \
    "$(stat -c %s "$log")"
}

json_set_row() {
  local bytes files
  ensure_log realistic
  make_set set-100k 102400 "$mib"
  files=$(tr -cd '\0' < "$dir/set-100k.list" | wc -c)
  xargs -0 -a "$dir/set-100k.list" cat > /dev/null
  bytes=$(wc -c --files0-from="$dir/set-100k.list" | tail -n 1 | cut -d' ' -f1)
  json_row "$files logs of at most 102400 bytes ($(( bytes >> 20 )) MiB)" \
    "$dir/set-100k/*.log" "$bytes"
}

# progress_row LABEL PATTERN BYTES ROUNDS: quorvel with standard error on a
# pseudo-terminal, where it draws its progress line, beside the same run
# with standard error on /dev/null, both through the same wrapper.
progress_row() {
  local label=$1 pattern=$2 bytes=$3 n=$4 pty=$here/pty_run.py
  echo "$label, all $(nproc) cores, standard error a terminal beside none:"
  timed "$n" \
    "python3 '$pty' null '$quorvel' '$dir/users.cfg' '$pattern' '$dir/q-report.txt' > /dev/null" \
    "python3 '$pty' tty '$quorvel' '$dir/users.cfg' '$pattern' '$dir/q-tty.txt' > /dev/null"
  show "quorvel, 1000 names" "${secs[0]}" "${kib[0]}" "$bytes" 16
  show "quorvel, progress line" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    "none" "$(wall 1 0)" 1.02
  same "the report with the progress line" "$dir/q-tty.txt" "$dir/q-report.txt"
}

progress_big_row() {
  local log=$dir/realistic.log
  ensure_log realistic
  cat "$log" > /dev/null
  progress_row "realistic log, $(( $(stat -c %s "$log") >> 20 )) MiB" "$log" \
    "$(stat -c %s "$log")" "$rounds"
}

progress_set_row() {
  local bytes files
  ensure_log realistic
  make_set set-1k 1024 100
  files=$(tr -cd '\0' < "$dir/set-1k.list" | wc -c)
  xargs -0 -a "$dir/set-1k.list" cat > /dev/null
  bytes=$(wc -c --files0-from="$dir/set-1k.list" | tail -n 1 | cut -d' ' -f1)
  progress_row "$files logs of at most 1024 bytes ($(( bytes >> 20 )) MiB)" \
    "$dir/set-1k/*.log" "$bytes" "$set_1k_rounds"
}

# options_row WALL_TARGET CPU_TARGET REFERENCE_OPTIONS OPTION...: the
# realistic log with 1000 names, quorvel with the OPTIONs beside quorvel
# without them, in wall and in processor time. The reference, given
# REFERENCE_OPTIONS ("-" where it cannot read the options as quorvel does),
# checks the report on the slice.
# 1 000 JSON reports of 1 000 names, one per 100 KB log of the set, kept
# between runs (remade when the set or quorvel changes).
make_reports() {
  local stamp
  stamp="$(cat "$dir/set-100k.made") $(stat -c %Y "$quorvel")"
  [ "$(cat "$dir/reports.made" 2> /dev/null)" = "$stamp" ] && return
  rm -rf "${dir:?}/reports" "$dir/reports.made"
  mkdir "$dir/reports"
  (cd "$dir/set-100k" && ls 000???.log | xargs -P "$(nproc)" -I{} \
    "$quorvel" -q -j1 --json "$dir/users.cfg" {} "$dir/reports/{}.json")
  echo "$stamp" > "$dir/reports.made"
}

# The merge of 1 000 reports beside jq reading the same files; the merged
# report must be the one run's over their 1 000 logs.
merge_row() {
  local bytes
  ensure_log realistic
  once "set set-100k" make_set set-100k 102400 "$mib"
  once "reports" make_reports
  bytes=$(cat "$dir"/reports/*.json | wc -c)
  cat "$dir"/reports/*.json > /dev/null
  echo "$(ls "$dir/reports" | wc -l) JSON reports of 1000 names ($(( bytes >> 20 )) MiB):"
  if ! command -v jq > /dev/null; then
    echo "  jq: not installed (apt-get install jq), left out"
    return
  fi
  timed "$rounds" "jq -s length '$dir'/reports/*.json > /dev/null" \
    "'$quorvel' --merge '$dir/users.cfg' '$dir/reports/*.json' '$dir/q-merged.txt' > /dev/null"
  show "jq -s length" "${secs[0]}" "${kib[0]}" "$bytes" -
  show "quorvel --merge" "${secs[1]}" "${kib[1]}" "$bytes" - jq "$(wall 1 0)" 2
  (cd "$dir/set-100k" && "$quorvel" "$dir/users.cfg" '000???.log' "$dir/q-report.txt" > /dev/null)
  same_after_first "merged report, against one run over the 1000 logs" \
    "$dir/q-merged.txt" "$dir/q-report.txt"
}

# The fleet runner in shared mode on a local cluster of 4 workers, over the
# 100 KB set, beside one run on the same 4 cores: the engine's overhead.
fleet_row() {
  local set=$dir/set-100k bytes runner
  runner=$(dirname "$0")/../fleet/quorvel-fleet
  ensure_log realistic
  once "set set-100k" make_set set-100k 102400 "$mib"
  if ! /usr/bin/python3 -c 'import distributed' 2> /dev/null; then
    echo "  quorvel-fleet: /usr/bin/python3 has no distributed" \
         "(apt-get install python3-distributed), left out"
    return
  fi
  bytes=$(du -sb "$set" | cut -f1)
  cat "$set"/*.log > /dev/null
  echo "$(ls "$set" | wc -l) logs of at most 102400 bytes, cores 0-3:"
  timed "$rounds" \
    "taskset -c 0-3 '$quorvel' -j4 '$dir/users.cfg' '$set/*.log' '$dir/q-report.txt' > /dev/null" \
    "taskset -c 0-3 '$runner' --local 4 --shared --quorvel '$quorvel' '$dir/users.cfg' '$set/*.log' '$dir/q-fleet.txt' > /dev/null 2>&1"
  show "quorvel -j4" "${secs[0]}" "${kib[0]}" "$bytes" 16
  show "quorvel-fleet --local 4 --shared" "${secs[1]}" "${kib[1]}" "$bytes" - \
    "one run" "$(wall 1 0)" 1.5
  same_after_first "fleet report, against the one run's" \
    "$dir/q-fleet.txt" "$dir/q-report.txt"
}

# options_row TARGET REFERENCE_OPTIONS OPTION...: the realistic log with
# 1000 names, quorvel with the OPTIONs beside quorvel without them. The
# reference, given REFERENCE_OPTIONS ("-" where it cannot read the options
# as quorvel does), checks the report on the slice.
options_row() {
  local wall_target=$1 cpu_target=$2 ref_opts=$3 log=$dir/realistic.log
  local slice bytes opts
  shift 3
  opts="$*"
  slice=$dir/realistic-slice.log
  ensure_log realistic
  bytes=$(stat -c %s "$log")
  cat "$log" > /dev/null
  echo "realistic log, $(( bytes >> 20 )) MiB, all $(nproc) cores, $opts:"
  timed "$rounds" \
    "'$quorvel' '$dir/users.cfg' '$log' '$dir/q-plain.txt' > /dev/null" \
    "'$quorvel' $opts '$dir/users.cfg' '$log' '$dir/q-report.txt' > '$dir/q-stdout.txt'"
  show "quorvel, 1000 names" "${secs[0]}" "${kib[0]}" "$bytes" 16
  show "quorvel $opts" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    "without" "$(wall 1 0)" "$wall_target" "without, cpu" "$(cpu 1 0)" \
    "$cpu_target"
  if [ "$ref_opts" != - ]; then
    # shellcheck disable=SC2086
    "$reference" $ref_opts "$dir/users.cfg" "$slice" "$dir/reference-options.txt" > /dev/null
    # shellcheck disable=SC2086
    "$quorvel" $opts "$dir/users.cfg" "$slice" "$dir/q-slice.txt" > /dev/null
    same "report on the slice, against the reference's" \
      "$dir/q-slice.txt" "$dir/reference-options.txt"
  fi
  # shellcheck disable=SC2086
  QUORVEL_THREADS=1 "$quorvel" $opts "$dir/users.cfg" "$log" \
    "$dir/one-thread-options.txt" > "$dir/one-thread-options.out"
  same "report on the whole log, against QUORVEL_THREADS=1" \
    "$dir/q-report.txt" "$dir/one-thread-options.txt"
  same "output on the whole log, against QUORVEL_THREADS=1" \
    "$dir/q-stdout.txt" "$dir/one-thread-options.out"
}

# since_row: --since on top of --log-format=auto -w -i, beside the same run
# without it; every line of the log lies after the time, so every line
# that holds a name and the marker has its time read.
since_row() {
  local log=$dir/realistic.log bytes opts="--log-format=auto -w -i"
  ensure_log realistic
  bytes=$(stat -c %s "$log")
  cat "$log" > /dev/null
  echo "realistic log, $(( bytes >> 20 )) MiB, all $(nproc) cores, $opts --since:"
  timed "$rounds" \
    "'$quorvel' $opts '$dir/users.cfg' '$log' '$dir/q-plain.txt' > /dev/null" \
    "'$quorvel' $opts --since=1980-01-01 '$dir/users.cfg' '$log' '$dir/q-report.txt' > /dev/null"
  show "quorvel $opts" "${secs[0]}" "${kib[0]}" "$bytes" 16
  show "  and --since" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    "without" "$(wall 1 0)" 1.05
  same "report, against the run without --since" \
    "$dir/q-report.txt" "$dir/q-plain.txt"
}

# auto_set_row: the 1 KB set with --log-format=auto beside it without.
auto_set_row() {
  local set=$dir/set-1k bytes files
  ensure_log realistic
  make_set set-1k 1024 100
  files=$(tr -cd '\0' < "$dir/set-1k.list" | wc -c)
  xargs -0 -a "$dir/set-1k.list" cat > /dev/null
  bytes=$(wc -c --files0-from="$dir/set-1k.list" | tail -n 1 | cut -d' ' -f1)
  echo "$files logs of at most 1024 bytes, all $(nproc) cores, --log-format=auto:"
  timed "$set_1k_rounds" \
    "'$quorvel' '$dir/users.cfg' '$set/*.log' '$dir/q-plain.txt' > /dev/null" \
    "'$quorvel' --log-format=auto '$dir/users.cfg' '$set/*.log' '$dir/q-report.txt' > /dev/null"
  show "quorvel, 1000 names" "${secs[0]}" "${kib[0]}" "$bytes" 16
  show "quorvel --log-format=auto" "${secs[1]}" "${kib[1]}" "$bytes" 16 \
    "without" "$(wall 1 0)" 1.05
}

long_line_row() {
  local long=$dir/long-line.log
  [ -f "$long" ] || "$make_log" long-line 100 "$dir"
  echo "a log that is one line of 100 MiB:"
  timed 1 "'$quorvel' '$dir/users.cfg' '$long' '$dir/q-report.txt'"
  show "quorvel, 1000 names" "${secs[0]}" "${kib[0]}" "$(stat -c %s "$long")" 16
}

echo "quorvel scanning benchmark: $(date -u +%Y-%m-%d), $(nproc) cores," \
     "rounds: $rounds; medians, peak memory (target), ratios (targets)"
for r in "${rows[@]}"; do
  case $r in
    realistic | worst) single_row "$r" ;;
    cores-8) cores_row realistic 8 1.0 ;;
    cores-4) cores_row realistic 4 1.8 ;;
    core-1) cores_row realistic 1 3.5 ;;
    worst-cores-8) cores_row worst 8 2.0 ;;
    set-100k) set_row set-100k 102400 "$mib" "$rounds" '0001??.log' 0.3 0.4 ;;
    set-1k) set_row set-1k 1024 100 "$set_1k_rounds" '001???.log' - 0.6 ;;
    long-line) long_line_row ;;
    gzip-one) gzip_one_row ;;
    stdin) stdin_row ;;
    gzip-set) gzip_set_row ;;
    auto) options_row 1.3 - --log-format=auto --log-format=auto ;;
    word) options_row - - -w -w ;;
    ignore-case) options_row - 1.1 -i -i ;;
    auto-word-ignore-case)
      options_row 1.15 1.15 "--log-format=auto -w -i" --log-format=auto -w -i ;;
    since) since_row ;;
    auto-set-1k) auto_set_row ;;
    json) json_big_row ;;
    json-set) json_set_row ;;
    progress) progress_big_row ;;
    progress-set) progress_set_row ;;
    merge) merge_row ;;
    fleet-shared) fleet_row ;;
  esac
done
exit $status
