#!/usr/bin/env bash
# Builds with clang and ThreadSanitizer and runs the whole suite with it,
# then runs the real binary over a few hundred logs, a few of them several
# blocks long, on eight threads. Any report of TSan fails it, and so does a
# report that differs from the reference's.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_TSAN=ON -DQUORVEL_WERROR=ON
cmake --build build-tsan -j8
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
ctest --test-dir build-tsan --output-on-failure -j8

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/logs"
printf 'logged on\n' >"$tmp/users.cfg"
for n in $(seq 1 40); do printf 'USER%02d\n' "$n" >>"$tmp/users.cfg"; done
# 300 logs; every 30th is about 700 KB, three blocks, so that the blocks
# of one file are read side by side too. Names recur across files: the
# later file's line must win.
python3 - "$tmp/logs" <<'PY'
import random, sys
rng = random.Random(9)
for f in range(300):
    lines = ["Log header", "----", "%02d/08/95 00:00 opened" % (f % 28 + 1)]
    count = 20000 if f % 30 == 7 else rng.randrange(0, 60)
    for i in range(count):
        who = "USER%02d" % rng.randrange(1, 45)
        what = "logged on" if rng.random() < 0.5 else "logged off"
        lines.append("%02d/08/95 %02d:%02d %s %s" % (
            rng.randrange(1, 29), i % 24, i % 60, who, what))
    with open("%s/node%03d.log" % (sys.argv[1], f), "w") as out:
        out.write("\n".join(lines) + "\n")
PY
(cd "$tmp" && QUORVEL_THREADS=8 "$OLDPWD/build-tsan/quorvel" users.cfg \
  'logs/*.log' report.txt >stdout.txt)
(cd "$tmp" && "$OLDPWD/build-tsan/bench/bench_reference" users.cfg \
  'logs/*.log' expected.txt >/dev/null)
cmp "$tmp/expected.txt" "$tmp/report.txt"
grep -c '^Reading ' "$tmp/stdout.txt" | grep -qx 300
echo "tsan: unit tests and a run over 300 logs on 8 threads: no report"
