# z.log is the oldest, so it comes first whatever its name; the other
# three were written in the same nanosecond and come in byte order of
# their names: C.log ('C' < 'a'), a.log, b.log, which wins.
from case_setup import set_times

set_times("log", {"z.log": 1_796_000_000 * 10**9,
                  "C.log": 1_796_000_100 * 10**9 + 7,
                  "a.log": 1_796_000_100 * 10**9 + 7,
                  "b.log": 1_796_000_100 * 10**9 + 7}, exact=True)
