# Empty compiler generated dependencies file for twinex.
# This may be replaced when dependencies are built.
