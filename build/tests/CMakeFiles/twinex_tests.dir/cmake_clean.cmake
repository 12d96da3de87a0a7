file(REMOVE_RECURSE
  "CMakeFiles/twinex_tests.dir/console_test.cc.o"
  "CMakeFiles/twinex_tests.dir/console_test.cc.o.d"
  "twinex_tests"
  "twinex_tests.pdb"
  "twinex_tests[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinex_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
