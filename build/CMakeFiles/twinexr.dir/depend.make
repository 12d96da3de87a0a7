# Empty dependencies file for twinexr.
# This may be replaced when dependencies are built.
