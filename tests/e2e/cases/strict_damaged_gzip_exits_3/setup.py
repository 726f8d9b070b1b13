# Three rotated logs, oldest first, two of them damaged gzip files.
from case_setup import damaged_gzip_logs

damaged_gzip_logs("log")
