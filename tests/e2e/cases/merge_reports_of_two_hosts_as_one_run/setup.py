# The reports are read oldest first: web1, then web2.
import os

os.utime("reports/web1.json", (1_700_000_000,) * 2)
os.utime("reports/web2.json", (1_700_000_100,) * 2)
