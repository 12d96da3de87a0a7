file(REMOVE_RECURSE
  "CMakeFiles/twinex_test_support.dir/support/test_helpers.cc.o"
  "CMakeFiles/twinex_test_support.dir/support/test_helpers.cc.o.d"
  "libtwinex_test_support.a"
  "libtwinex_test_support.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinex_test_support.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
