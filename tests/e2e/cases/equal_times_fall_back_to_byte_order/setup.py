# z.log is the oldest, so it comes first whatever its name; the other
# three were written in the same nanosecond and come in byte order of
# their names: C.log ('C' < 'a'), a.log, b.log, which wins.
import os
import sys

times = {"z.log": 1_796_000_000 * 10**9,
         "C.log": 1_796_000_100 * 10**9 + 7,
         "a.log": 1_796_000_100 * 10**9 + 7,
         "b.log": 1_796_000_100 * 10**9 + 7}

for name, ns in times.items():
    os.utime(os.path.join("log", name), ns=(ns, ns))
    if os.stat(os.path.join("log", name)).st_mtime_ns != ns:
        print("skipped: this file system does not keep the times to the"
              " nanosecond")
        sys.exit(77)
