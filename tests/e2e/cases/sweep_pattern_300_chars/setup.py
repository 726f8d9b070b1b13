# Four nested directories whose names make the pattern 300 characters
# long, far beyond the 79 of the DOS original's log path, with a log at the
# bottom.
import os
import shutil

dirs = ["archive_of_the_first_node_" + "a" * 47, "by_year_" + "b" * 65,
        "by_month_" + "c" * 64, "d" * 72]
path = os.path.join(*dirs)
os.makedirs(path)
assert len(path + "/*.log") == 300
shutil.move("node1.log", path)
