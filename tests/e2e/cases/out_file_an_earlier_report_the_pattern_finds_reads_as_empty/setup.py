# a.txt and the earlier report share one modification time, so they are
# taken in byte order of their names.
import os

for dirpath, _, names in os.walk('.'):
    for name in names:
        os.utime(os.path.join(dirpath, name), ns=(1_700_000_000 * 10**9,) * 2)
