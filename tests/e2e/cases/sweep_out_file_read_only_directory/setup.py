# A directory nothing can be created in. Its mode is enough for an ordinary
# user; root ignores the mode, so there the directory is also made
# immutable, which binds root too. Skipped where neither holds.
import os
import subprocess
import sys

os.mkdir("locked")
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
print("skipped: a file could still be created in the read-only directory")
sys.exit(77)
