# a.log newer than b.log, so that time order would read it last.
from case_setup import set_times

set_times("logs", {"b.log": 1_000_000_000 * 10**9,
                   "a.log": 1_100_000_000 * 10**9})
