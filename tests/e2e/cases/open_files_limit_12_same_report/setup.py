# Forty logs whose lines name the same users, every eighth several blocks
# long, so that files and blocks are read side by side; the later file's
# line must win whatever the number of files open at once.
import os
import random

rng = random.Random(12)
os.mkdir("logs")
with open("users.cfg", "w") as cfg:
    cfg.write("logged on\n")
    for n in range(1, 26):
        cfg.write("USER%02d\n" % n)
    cfg.write("USER1\n")
for f in range(40):
    lines = ["Log header", "----", "%02d/08/95 00:00 opened" % (f % 28 + 1)]
    count = 30000 if f % 8 == 3 else rng.randrange(0, 40)
    for i in range(count):
        who = "USER%02d" % rng.randrange(1, 30)
        what = "logged on" if rng.random() < 0.5 else "logged off"
        lines.append("%02d/08/95 %02d:%02d %s %s" % (
            rng.randrange(1, 29), i % 24, i % 60, who, what))
    with open("logs/node%02d.log" % f, "w") as out:
        out.write("\n".join(lines) + "\n")
