file(REMOVE_RECURSE
  "CMakeFiles/twinex-samples.dir/make_samples.cc.o"
  "CMakeFiles/twinex-samples.dir/make_samples.cc.o.d"
  "twinex-samples"
  "twinex-samples.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinex-samples.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
