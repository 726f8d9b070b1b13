# Three hundred small gzip logs and a thousand names under a 14 MiB
# address space at 64 threads: the wide window a set of small files gets
# would leave no room for their decoders, so where memory is short it
# keeps the usual one.
import gzip
import os
import sys

if os.environ.get("QUORVEL_E2E_NO_RSS_BOUND"):
    print("a sanitizer's shadow memory does not fit the address space")
    sys.exit(77)
with open("cfg", "w") as cfg:
    cfg.write("logged\nJOHN\n")
    for n in range(999):
        cfg.write("CALLER%03d\n" % n)
for i in range(300):
    with open("l%03d.gz" % i, "wb") as raw, \
            gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as f:
        f.write(b"h\nh\n01/03/95 first\n02/03/95 10:%02d JOHN logged on\n"
                % (i % 60))
