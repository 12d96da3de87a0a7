file(REMOVE_RECURSE
  "libtwinex_test_support.a"
)
