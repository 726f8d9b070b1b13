import os

# a.log newer than b.log, so that time order would read it last.
os.utime("logs/b.log", (1000000000, 1000000000))
os.utime("logs/a.log", (1100000000, 1100000000))
