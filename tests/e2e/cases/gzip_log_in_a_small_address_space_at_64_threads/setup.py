# One small gzip log under a 16 MiB address space at 64 threads: the
# blocks give way to the decoder, which is never taken for a read error.
import gzip
import os
import sys

if os.environ.get("QUORVEL_E2E_NO_RSS_BOUND"):
    print("a sanitizer's shadow memory does not fit the address space")
    sys.exit(77)
with open("a.gz", "wb") as raw, \
        gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as f:
    f.write(b"h\nh\n01/03/95 first\n02/03/95 10:00 JOHN logged on\n"
            b"02/03/95 11:00 MARY logged on\n")
