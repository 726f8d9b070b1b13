# Four descriptors: the standard streams and cfg_file, so that out_file, an
# earlier report, cannot be opened to check that it is one. A sanitizer's
# runtime needs a descriptor of its own to check the program's objects, and
# finds none left.
import os
import sys

if os.environ.get("QUORVEL_E2E_SANITIZED"):
    print("a sanitizer's runtime needs a descriptor of its own here")
    sys.exit(77)
