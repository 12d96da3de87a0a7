# Empty compiler generated dependencies file for twinex_tests.
# This may be replaced when dependencies are built.
