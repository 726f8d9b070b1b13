# A directory nothing can be created in.
from case_setup import make_locked_directory

make_locked_directory(
    "locked", "a file could still be created in the read-only directory")
