# Copies made without their times: both logs were modified at one instant
# (22 December), so auth.log, first in byte order, is read first.
import os

for name in ("logs/auth.log", "logs/auth.log.1"):
    os.utime(name, ns=(1_797_897_600 * 10**9,) * 2)
