# Red Hat's dated names: secure is the current log, secure-20261215 and
# secure-20261208 the ones rotated on those days. By name the current log
# would come first and lose to older sightings; by time it comes last.
import os
import sys

day = 24 * 3600 * 10**9
times = {"secure-20261208": 1_796_600_000 * 10**9,
         "secure-20261215": 1_796_600_000 * 10**9 + 7 * day,
         "secure": 1_796_600_000 * 10**9 + 14 * day}

for name, ns in times.items():
    os.utime(os.path.join("log", name), ns=(ns, ns))
    if os.stat(os.path.join("log", name)).st_mtime_ns != ns:
        print("skipped: this file system does not keep the times to the"
              " nanosecond")
        sys.exit(77)
