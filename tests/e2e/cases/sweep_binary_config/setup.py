# A config that is not text: every byte value, a long run without a line
# end, and bytes behind a Ctrl-Z.
import os

cfg = bytes(range(10)) + b"\n"  # a zero byte first: an empty modifier
# Every other byte but Ctrl-Z, then 70000 more without a line end: one
# entry, cut to its first 39 bytes (the CR is dropped on reading).
cfg += bytes(b for b in range(11, 256) if b != 26) + b"\xff" * 70000 + b"\n"
cfg += b"\x80\x80\x80 \t\r\n"  # bytes above 127 are no white space
cfg += b"\x1a" + b"not read: behind the Ctrl-Z\n"
with open("bin.cfg", "wb") as f:
    f.write(cfg)

first_39 = bytes([11, 12] + list(range(14, 26)) + list(range(27, 52)))
os.mkdir("logs")
with open("logs/node.log", "wb") as f:
    f.write(b"Sysop node 1 activity log\n---\n01/08/95 00:00 Log opened\n"
            b"02/08/95 10:00 \x80\x80\x80 logged on\n"
            b"03/08/95 11:00 nobody here\n"
            b"04/08/95 12:00 " + first_39 + b" logged on\n")
