# A.log and b.log have the same modification time: the one whose name
# comes later in byte order (b.log, since 'A' < 'b') is read last and wins.
from case_setup import one_time_for_all

one_time_for_all("logs")
