# 256 MiB of log text as a gzip file of about a quarter of a MiB: the scan
# holds the same memory as for any other log. Written in pieces, so that
# setup.py itself stays small.
import gzip
import os

os.mkdir("log")
# Long lines of one character: the most deflate can squeeze.
piece = b"." * ((1 << 16) - 1) + b"\n"
with open("log/big.gz", "wb") as raw, \
        gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9, mtime=0) as f:
    f.write(b"big log\n-------\n14/12/26 00:00 opened\n")
    for i in range(4096):
        f.write(piece)
        if i == 2048:
            f.write(b"15/12/26 12:00 sshd: Accepted password for carol\n")
    f.write(b"16/12/26 23:00 sshd: Accepted password for dave\n")
