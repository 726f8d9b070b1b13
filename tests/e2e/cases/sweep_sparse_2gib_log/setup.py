# A log of 2 GiB that takes no disk space: the zeros of a sparse file make
# one line whose text ends where they start. The line after them must
# still be read, without the program ever holding the zeros in memory.
import os

os.mkdir("logs")
with open("logs/big.log", "wb") as f:
    f.write(b"Sysop node 9 activity log\n---\n"
            b"01/08/95 00:00 Log opened by MAINT\n"
            b"01/08/95 08:14 JOHN SMITH logged on at 14400 baud")
os.truncate("logs/big.log", 2 << 30)  # as truncate -s 2G does
with open("logs/big.log", "ab") as f:
    f.write(b"\n03/08/95 19:02 MARY JONES logged on at 2400 baud\n")
