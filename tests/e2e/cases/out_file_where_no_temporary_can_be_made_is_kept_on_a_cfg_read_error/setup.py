# An earlier report in a directory nothing can be created in, so that no
# temporary can be made beside it: a run that fails before its end must
# leave it whole, since the report waits in memory until then.
import os

from case_setup import make_locked_directory

os.mkdir("locked")
with open("locked/report.txt", "wb") as f:
    f.write(b"Quorvel created this file, based on the logfile: OLD\nold\n")
make_locked_directory("locked", "the directory still takes new files")
