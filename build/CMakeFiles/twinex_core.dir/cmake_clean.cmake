file(REMOVE_RECURSE
  "CMakeFiles/twinex_core.dir/src/catalogue/catalogue.cc.o"
  "CMakeFiles/twinex_core.dir/src/catalogue/catalogue.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/catalogue/loader.cc.o"
  "CMakeFiles/twinex_core.dir/src/catalogue/loader.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/catalogue/wad2_format.cc.o"
  "CMakeFiles/twinex_core.dir/src/catalogue/wad2_format.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/console/console.cc.o"
  "CMakeFiles/twinex_core.dir/src/console/console.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/platform/clock.cc.o"
  "CMakeFiles/twinex_core.dir/src/platform/clock.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/platform/directory_search.cc.o"
  "CMakeFiles/twinex_core.dir/src/platform/directory_search.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/platform/files.cc.o"
  "CMakeFiles/twinex_core.dir/src/platform/files.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/platform/std_output.cc.o"
  "CMakeFiles/twinex_core.dir/src/platform/std_output.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/run/options.cc.o"
  "CMakeFiles/twinex_core.dir/src/run/options.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/run/run_sequence.cc.o"
  "CMakeFiles/twinex_core.dir/src/run/run_sequence.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/run/summary.cc.o"
  "CMakeFiles/twinex_core.dir/src/run/summary.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/search/candidates.cc.o"
  "CMakeFiles/twinex_core.dir/src/search/candidates.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/search/status_report.cc.o"
  "CMakeFiles/twinex_core.dir/src/search/status_report.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/search/texture_index.cc.o"
  "CMakeFiles/twinex_core.dir/src/search/texture_index.cc.o.d"
  "CMakeFiles/twinex_core.dir/src/search/verification.cc.o"
  "CMakeFiles/twinex_core.dir/src/search/verification.cc.o.d"
  "libtwinex_core.a"
  "libtwinex_core.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinex_core.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
