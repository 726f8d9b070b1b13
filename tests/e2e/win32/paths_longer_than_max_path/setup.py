# Four nested folders whose names make the pattern 300 characters long,
# beyond the 260 that plain Windows calls take, with the log at the bottom.
import os
import shutil

dirs = ["ARCHIVE_OF_THE_FIRST_NODE_" + "A" * 47, "BY_YEAR_" + "B" * 65,
        "BY_MONTH_" + "C" * 64, "D" * 72]
path = os.path.join(*dirs)
os.makedirs(path)
assert len(path + "/*.LOG") == 300
shutil.move("NODE1.LOG", path)
