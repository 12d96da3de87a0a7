# Empty dependencies file for twinex_wad_writer.
# This may be replaced when dependencies are built.
