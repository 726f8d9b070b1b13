# A.log and b.log have the same modification time: the one whose name
# comes later in byte order (b.log, since 'A' < 'b') is read last and wins.
import os

for dirpath, _, names in os.walk('logs'):
    for name in names:
        os.utime(os.path.join(dirpath, name), ns=(1_700_000_000 * 10**9,) * 2)
