# A pattern with a blank, shell syntax and a byte that is not ASCII. Only
# a to z compare without case: \xc9 (Latin-1 E acute) finds neither \xe9,
# its small letter, nor plain e.
import os

from case_setup import one_time_for_all

logs = {b"CAF\xc9.LOG": 1, b"caf\xc9.log": 2, b"caf\xe9.log": 3,
        b"cafe.log": 4}
os.mkdir(b"odd $(x) dir")
for name, user in logs.items():
    with open(os.path.join(b"odd $(x) dir", name), "wb") as f:
        f.write(b"Sysop activity log\n---\n%02d/08/95 00:00 Log opened\n"
                b"%02d/08/95 10:00 USER%d logged on\n" % (user, user, user))

# The logs share one modification time, so they are taken in byte order of
# their names, as the expected output shows.
one_time_for_all(b'odd $(x) dir')
