# node1.log was written before node2.log, so it is read first.
from case_setup import set_times

set_times("logs", {"node1.log": 1_700_000_000 * 10**9,
                   "node2.log": 1_700_000_100 * 10**9})
