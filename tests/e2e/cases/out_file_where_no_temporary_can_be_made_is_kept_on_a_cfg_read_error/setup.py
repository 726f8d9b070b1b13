# An earlier report in a directory nothing can be created in, so that no
# temporary can be made beside it: a run that fails before its end must
# leave it whole, since the report waits in memory until then.
# Root ignores the mode, so there the directory is also made immutable,
# which binds root too and still lets its files be written.
import os
import subprocess
import sys

os.mkdir("locked")
with open("locked/report.txt", "wb") as f:
    f.write(b"Quorvel created this file, based on the logfile: OLD\nold\n")
os.chmod("locked", 0o555)
if os.geteuid() == 0:
    made = subprocess.run(["chattr", "+i", "locked"], capture_output=True)
    if made.returncode != 0:
        print("skipped: running as root, and chattr +i failed here:",
              made.stderr.decode(errors="replace").strip())
        sys.exit(77)
try:
    open("locked/probe", "wb").close()
except OSError:
    sys.exit(0)
os.remove("locked/probe")
print("skipped: the directory still takes new files")
sys.exit(77)
