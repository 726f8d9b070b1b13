#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs the scanners' for about a
# minute from the committed seed corpus, then the gzip reader's for half a
# minute from seeds that Python's gzip module makes: any difference between
# the scanner and the reference or between the inflate libraries, or any
# sanitizer report, fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON
cmake --build build-fuzz -j4 --target fuzz_scanners fuzz_gzip_reader
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus"/
./build-fuzz/fuzz/fuzz_scanners -max_total_time="${FUZZ_SECONDS:-60}" \
  -max_len=4096 -timeout=20 -print_final_stats=1 "$corpus"

# Each seed: a settings byte, then gzip data: one member, stored blocks,
# several members with an empty one, an empty member, trailing garbage,
# zeros that expand a thousandfold.
gzip_corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$gzip_corpus"' EXIT
python3 - "$gzip_corpus" <<'PY'
import gzip, os, random, sys
rng = random.Random(21)
text = b"".join(b"%02d/08/95 %02d:%02d USER%02d logged on\r\n" % (
    rng.randrange(1, 29), rng.randrange(24), rng.randrange(60),
    rng.randrange(40)) for _ in range(60))
seeds = {
    "one": gzip.compress(text),
    "stored": gzip.compress(bytes(rng.randrange(256) for _ in range(300)),
                            compresslevel=0),
    "members": gzip.compress(text[:500]) + gzip.compress(b"") +
               gzip.compress(text[500:], compresslevel=9),
    "empty": gzip.compress(b""),
    "garbage": gzip.compress(text[:100]) + b"trailing",
    "zeros": gzip.compress(bytes(20000)),
}
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(bytes([rng.randrange(256)]) + data)
PY
./build-fuzz/fuzz/fuzz_gzip_reader -max_total_time="${FUZZ_GZIP_SECONDS:-30}" \
  -max_len=4096 -timeout=20 -print_final_stats=1 "$gzip_corpus"
