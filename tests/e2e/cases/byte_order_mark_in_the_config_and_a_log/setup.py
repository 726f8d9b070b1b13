# a.log is the older; b.log, of one line, read last, gives the first date,
# without the mark.
import os

os.utime("logs/a.log", (1_796_000_000, 1_796_000_000))
os.utime("logs/b.log", (1_796_003_600, 1_796_003_600))
