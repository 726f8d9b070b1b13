# The logs' modification times, which the report gives.
import os

os.utime("logs/readme.txt", ns=(1766000000123456700,) * 2)
