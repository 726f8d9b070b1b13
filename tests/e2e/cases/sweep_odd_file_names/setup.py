# Log names with blanks, bytes that are not ASCII (Latin-1 and UTF-8),
# shell metacharacters, a leading dash, a backslash and a line feed. Each
# log stamps a name of its own, so the report shows that each was read.
# Nothing here may reach a shell: a file named PWNED would show it.
import os

from case_setup import one_time_for_all

names = [b" lead.log", b"$(touch PWNED);`touch PWNED`|&<>'\"*?.log",
         b"-n.log", b"a b.log", b"back\\slash.log", b"caf\xe9.log",
         b"new\nline.log", b"tab\t.log", b"\xc3\xa9t\xc3\xa9.log"]
os.mkdir("logs")
for day, name in enumerate(names, start=1):
    with open(os.path.join(b"logs", name), "wb") as f:
        f.write(b"Sysop activity log\n---\n%02d/08/95 00:00 Log opened\n"
                b"%02d/08/95 10:00 USER%d logged on\n" % (day, day, day))
with open("users.cfg", "wb") as f:
    f.write(b"logged on\n" + b"".join(b"USER%d\n" % (day, )
                                      for day in range(len(names), 0, -1)))

# The logs share one modification time, so they are taken in byte order of
# their names, as the expected output shows.
one_time_for_all(b'logs')
