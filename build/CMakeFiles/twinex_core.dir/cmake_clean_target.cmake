file(REMOVE_RECURSE
  "libtwinex_core.a"
)
