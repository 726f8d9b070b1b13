# Deletes b.log after the search found it and before it is opened, with no
# race: the run has one thread (see `env`), which opens the logs in turn,
# and a helper holds a lease on a.log, so the program's open of a.log,
# which comes after the search, waits until the helper has deleted b.log
# and let the lease go. The logs lie beside the run directory, where the
# runner's own reads cannot break the lease.
import os
import subprocess
import sys

logs = os.path.join("..", "logs")
os.mkdir(logs)
for name, day, user in [("a.log", 1, "JOHN SMITH"), ("b.log", 2, "MARY JONES"),
                        ("c.log", 3, "PETER BROWN")]:
    with open(os.path.join(logs, name), "w") as f:
        f.write(f"Sysop activity log\n---\n0{day}/08/95 00:00 Log opened\n"
                f"0{day}/08/95 10:00 {user} logged on\n")
    # Oldest first is the order of their names.
    os.utime(os.path.join(logs, name), ns=((1_700_000_000 + day) * 10**9,) * 2)

helper = r'''
import fcntl, os, signal, sys, time
fd = os.open("a.log", os.O_RDONLY)
def lease_broken(signum, frame):
    os.unlink("b.log")
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os._exit(0)
signal.signal(signal.SIGIO, lease_broken)
try:
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
except OSError as e:
    print("no lease:", e, flush=True)
    sys.exit(1)
print("ready", flush=True)
sys.stdout.close()
time.sleep(60)  # the kernel breaks an unanswered lease after 45 s anyway
'''
watcher = subprocess.Popen([sys.executable, "-c", helper], cwd=logs,
                           start_new_session=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, text=True)
said = watcher.stdout.readline().strip()
if said != "ready":
    print("skipped: cannot hold a lease on a log here:", said)
    sys.exit(77)
