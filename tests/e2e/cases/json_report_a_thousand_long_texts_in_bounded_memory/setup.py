# A thousand names, each last seen in a line of 8 KB: the report keeps
# 4 096 bytes of each, 4 MB in all, and the run still holds no more than
# any other, however many threads scan.
import os

os.mkdir("log")
names = ["user%04d" % i for i in range(1000)]
with open("users.cfg", "w") as f:
    f.write("logged on\n" + "\n".join(names) + "\n")
pad = "x" * 8000
with open("log/big.log", "w") as f:
    f.write("big log\n-------\n14/12/26 00:00 opened\n")
    for i in range(6000):
        f.write("15/12/26 10:%02d %s logged on %s\n"
                % (i % 60, names[(i * 7) % 1000], pad))
