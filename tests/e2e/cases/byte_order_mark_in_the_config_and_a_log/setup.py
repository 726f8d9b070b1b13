# a.log is the older; b.log, of one line, read last, gives the first date,
# without the mark.
from case_setup import set_times

set_times("logs", {"a.log": 1_796_000_000 * 10**9,
                   "b.log": 1_796_003_600 * 10**9})
