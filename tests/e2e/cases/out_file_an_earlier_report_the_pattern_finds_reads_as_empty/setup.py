# a.txt and the earlier report share one modification time, so they are
# taken in byte order of their names.
from case_setup import one_time_for_all

one_time_for_all(".")
