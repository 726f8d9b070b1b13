# The twin's text as a gzip file of several members, one of them empty,
# cut mid-line, with the Ctrl-Z inside the last.
import gzip
import os

here = os.path.dirname(os.path.abspath(__file__))
text = open(os.path.join(here, "..", "gzip_log_plain_twin", "files", "log",
                         "auth.log.2"), "rb").read()
cuts = [0, 1000, 1000, 9999, len(text)]
os.mkdir("log")
with open(os.path.join("log", "auth.log.2.gz"), "wb") as out:
    for start, end in zip(cuts, cuts[1:]):
        out.write(gzip.compress(text[start:end], mtime=0))
