# auth.log.1 was rotated on 14 December, auth.log last written on the 21st:
# the time order reads auth.log.1 first, and its syslog lines are of 2026.
import os

os.utime("logs/auth.log.1", ns=(1_797_292_800 * 10**9,) * 2)
os.utime("logs/auth.log", ns=(1_797_897_600 * 10**9,) * 2)
