# An earlier report in a directory nothing can be created in, so that no
# temporary can be made beside it: the report is then written in place.
import os

from case_setup import make_locked_directory

os.mkdir("locked")
with open("locked/report.txt", "wb") as f:
    f.write(b"Quorvel created this file, based on the logfile: OLD\nold\n")
make_locked_directory("locked", "the directory still takes new files")
