# Standard input is a gzip file: it is decompressed as a named one is.
import gzip
import os

here = os.path.dirname(os.path.abspath(__file__))
text = open(os.path.join(here, "..", "gzip_log_plain_twin", "files", "log",
                         "auth.log.2"), "rb").read()
with open("auth.log.2.gz", "wb") as out:
    out.write(gzip.compress(text[:5000], mtime=0))
    out.write(gzip.compress(text[5000:], mtime=0))
