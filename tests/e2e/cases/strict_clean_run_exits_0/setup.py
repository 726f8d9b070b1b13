# node1.log was written before node2.log, so it is read first.
import os

os.utime("logs/node1.log", ns=(1_700_000_000 * 10**9,) * 2)
os.utime("logs/node2.log", ns=(1_700_000_100 * 10**9,) * 2)
