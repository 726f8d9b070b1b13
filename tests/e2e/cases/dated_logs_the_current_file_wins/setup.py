# Red Hat's dated names: secure is the current log, secure-20261215 and
# secure-20261208 the ones rotated on those days. By name the current log
# would come first and lose to older sightings; by time it comes last.
from case_setup import set_times

day = 24 * 3600 * 10**9
set_times("log", {"secure-20261208": 1_796_600_000 * 10**9,
                  "secure-20261215": 1_796_600_000 * 10**9 + 7 * day,
                  "secure": 1_796_600_000 * 10**9 + 14 * day}, exact=True)
