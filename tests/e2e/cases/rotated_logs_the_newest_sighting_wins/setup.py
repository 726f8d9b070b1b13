# logrotate's names: auth.log is today's, auth.log.1 last week's, auth.log.2
# the week before. auth.log.1 was last written in the same second as
# auth.log, a nanosecond earlier. Read oldest first, the current log comes
# last: its sightings win, and its third line is the first date.
from case_setup import set_times

week = 7 * 24 * 3600 * 10**9
set_times("log", {"auth.log.2": 1_796_000_000 * 10**9,
                  "auth.log.1": 1_796_000_000 * 10**9 + week + 5,
                  "auth.log": 1_796_000_000 * 10**9 + week + 6}, exact=True)
