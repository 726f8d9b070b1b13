# The good report is the older one, so it is read first.
import os

os.utime("reports/a.json", (1_700_000_000,) * 2)
os.utime("reports/b.txt", (1_700_000_100,) * 2)
