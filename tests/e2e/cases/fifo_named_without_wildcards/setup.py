# log/live is a named pipe, named without wildcards: it is read as one log.
# A writer in the background opens it once the program has (giving up after
# a minute), sends the log in pieces and closes it.
import os
import subprocess
import sys

os.mkdir("log")
os.mkfifo("log/live")
here = os.path.dirname(os.path.abspath(__file__))
log = os.path.join(here, "..", "gzip_log_plain_twin", "files", "log",
                   "auth.log.2")
writer = r'''
import errno, os, sys, time
text = open(sys.argv[1], "rb").read()
deadline = time.monotonic() + 60
while True:
    try:
        fd = os.open("log/live", os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError as e:
        if e.errno != errno.ENXIO or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.01)
os.set_blocking(fd, True)
for at in range(0, len(text), 7000):
    os.write(fd, text[at:at + 7000])
    time.sleep(0.05)
os.close(fd)
'''
subprocess.Popen([sys.executable, "-c", writer, log], start_new_session=True,
                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
