file(REMOVE_RECURSE
  "CMakeFiles/twinexr.dir/src/run/main.cc.o"
  "CMakeFiles/twinexr.dir/src/run/main.cc.o.d"
  "twinexr"
  "twinexr.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinexr.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
