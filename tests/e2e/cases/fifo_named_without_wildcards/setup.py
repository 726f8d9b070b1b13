# log/live is a named pipe, named without wildcards: it is read as one log.
# A writer in the background opens it once the program has, sends the log
# in pieces and closes it.
import os

from case_setup import feed_fifo

os.mkdir("log")
os.mkfifo("log/live")
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "gzip_log_plain_twin", "files", "log",
                       "auth.log.2"), "rb") as f:
    text = f.read()
feed_fifo("log/live", [text[at:at + 7000] for at in range(0, len(text), 7000)],
          0.05)
