# Lets the cleanup remove what setup.py locked.
import os
import subprocess

if os.path.isdir("locked"):
    if os.geteuid() == 0:
        subprocess.run(["chattr", "-i", "locked"], capture_output=True)
    os.chmod("locked", 0o755)
