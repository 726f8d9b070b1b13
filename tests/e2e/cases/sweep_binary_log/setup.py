# Logs that are not text: every byte value, long runs without line ends,
# zero bytes and a Ctrl-Z in the middle of a line.
import os

from case_setup import one_time_for_all

every_other_byte = bytes(b for b in range(11, 256) if b != 26)
os.mkdir("logs")
with open("logs/a.log", "wb") as f:
    f.write(bytes(range(10)) + b"\n")  # a zero byte first: nothing to see
    f.write(b"\xff" * 100000 + b"\n")
    f.write(b"01/08/95 \xe9\xfe\x01\x7f junk\n")
    # Holds \xf0\xf1\xf2, listed before JOHN: that entry takes the stamp.
    f.write(b"03/08/95 10:00 JOHN logged on " + every_other_byte + b"\n")
    f.write(b"04/08/95 11:00 \x00 JOHN logged on\n")  # hidden by the zero
    f.write(b"05/08/95 12:00 JOHN logged on " + b"\xaa" * (3 << 20) + b"\n")
    f.write(b"06/08/95 13:00 MARY logged on" + b"\x01" * (1 << 20) +
            b"\x1a07/08/95 14:00 MARY logged on\n")
# Every byte value in order: a zero-led line, then bytes 11 to 25 up to the
# Ctrl-Z, which ends the file; that last line gives the first date.
with open("logs/z.log", "wb") as f:
    f.write(bytes(range(256)) * 4096)

# The logs share one modification time, so they are taken in byte order of
# their names, as the expected output shows.
one_time_for_all('logs')
