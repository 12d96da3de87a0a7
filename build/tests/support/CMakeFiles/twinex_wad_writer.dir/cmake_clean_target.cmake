file(REMOVE_RECURSE
  "libtwinex_wad_writer.a"
)
