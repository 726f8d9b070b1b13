# The config is a named pipe. A writer in the background waits for the
# program to open it, then sends the config in pieces with pauses between,
# so that a short read is seen before the end.
import os

from case_setup import feed_fifo

os.mkfifo("users.cfg")
feed_fifo("users.cfg", [b"; sent through a pipe\nlogged on\nJOHN SM",
                        b"ITH\nMARY JONES\n", b"PETER BROWN\n"], 0.1)
