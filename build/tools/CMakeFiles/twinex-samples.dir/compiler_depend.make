# Empty compiler generated dependencies file for twinex-samples.
# This may be replaced when dependencies are built.
