# Three rotated logs, oldest first: a.gz is cut short early in its second
# member, b.gz's second member has a bad CRC, c.log is plain. Each damaged
# file keeps what came before the damage (all of b.gz's second member: its
# CRC is checked at its end); the run goes on to the next.
import gzip
import os

def log(lines):
    head = b"auth log\n--------\n14/12/26 00:00 opened\n"
    return head + b"".join(b"14/12/26 %s sshd: Accepted password for %s\n"
                           % (t.encode(), u.encode()) for t, u in lines)

first = gzip.compress(log([("01:00", "alice"), ("02:00", "bob")]), mtime=0)
second = gzip.compress(log([("03:00", "carol"), ("04:00", "alice")]), mtime=0)
os.mkdir("log")
with open("log/a.gz", "wb") as f:
    f.write(first + second[:12])
damaged = bytearray(second)
damaged[-6] ^= 0x55
with open("log/b.gz", "wb") as f:
    f.write(gzip.compress(log([("05:00", "dave")]), mtime=0) + damaged)
with open("log/c.log", "wb") as f:
    f.write(log([("06:00", "erin")]))
for i, name in enumerate(["a.gz", "b.gz", "c.log"]):
    t = 1_796_000_000 + i * 3600
    os.utime(os.path.join("log", name), (t, t))
