# Empty dependencies file for twinex_core.
# This may be replaced when dependencies are built.
