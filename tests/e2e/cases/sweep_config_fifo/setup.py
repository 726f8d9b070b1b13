# The config is a named pipe. A writer in the background waits for the
# program to open it, then sends the config in pieces with pauses between,
# so that a short read is seen before the end; it gives up after a minute.
import os
import subprocess
import sys

os.mkfifo("users.cfg")
writer = r'''
import errno, os, sys, time
pieces = [b"; sent through a pipe\nlogged on\nJOHN SM", b"ITH\nMARY JONES\n",
          b"PETER BROWN\n"]
deadline = time.monotonic() + 60
while True:
    try:
        fd = os.open("users.cfg", os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError as e:
        if e.errno != errno.ENXIO or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.01)
os.set_blocking(fd, True)
for piece in pieces:
    os.write(fd, piece)
    time.sleep(0.1)
os.close(fd)
'''
subprocess.Popen([sys.executable, "-c", writer], start_new_session=True,
                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
