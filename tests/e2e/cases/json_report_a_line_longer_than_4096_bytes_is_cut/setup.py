# The logs' modification times, which the report gives (in 100 ns, as
# Windows keeps them).
import os

os.utime("logs/a.log", ns=(1766000000123456700,) * 2)
