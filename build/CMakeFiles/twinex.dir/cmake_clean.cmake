file(REMOVE_RECURSE
  "CMakeFiles/twinex.dir/src/run/main.cc.o"
  "CMakeFiles/twinex.dir/src/run/main.cc.o.d"
  "twinex"
  "twinex.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinex.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
