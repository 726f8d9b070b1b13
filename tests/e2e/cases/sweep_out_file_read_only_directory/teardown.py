# Lets the cleanup remove what setup.py locked.
from case_setup import unlock_directory

unlock_directory("locked")
