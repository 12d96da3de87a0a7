# Empty compiler generated dependencies file for twinex_test_support.
# This may be replaced when dependencies are built.
