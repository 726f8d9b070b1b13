# logrotate's names: auth.log is today's, auth.log.1 last week's, auth.log.2
# the week before. auth.log.1 was last written in the same second as
# auth.log, a nanosecond earlier. Read oldest first, the current log comes
# last: its sightings win, and its third line is the first date.
import os
import sys

week = 7 * 24 * 3600 * 10**9
times = {"auth.log.2": 1_796_000_000 * 10**9,
         "auth.log.1": 1_796_000_000 * 10**9 + week + 5,
         "auth.log": 1_796_000_000 * 10**9 + week + 6}

for name, ns in times.items():
    os.utime(os.path.join("log", name), ns=(ns, ns))
    if os.stat(os.path.join("log", name)).st_mtime_ns != ns:
        print("skipped: this file system does not keep the times to the"
              " nanosecond")
        sys.exit(77)
