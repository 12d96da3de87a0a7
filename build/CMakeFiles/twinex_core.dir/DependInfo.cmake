
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/catalogue/catalogue.cc" "CMakeFiles/twinex_core.dir/src/catalogue/catalogue.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/catalogue/catalogue.cc.o.d"
  "/work/main/src/catalogue/loader.cc" "CMakeFiles/twinex_core.dir/src/catalogue/loader.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/catalogue/loader.cc.o.d"
  "/work/main/src/catalogue/wad2_format.cc" "CMakeFiles/twinex_core.dir/src/catalogue/wad2_format.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/catalogue/wad2_format.cc.o.d"
  "/work/main/src/console/console.cc" "CMakeFiles/twinex_core.dir/src/console/console.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/console/console.cc.o.d"
  "/work/main/src/platform/clock.cc" "CMakeFiles/twinex_core.dir/src/platform/clock.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/platform/clock.cc.o.d"
  "/work/main/src/platform/directory_search.cc" "CMakeFiles/twinex_core.dir/src/platform/directory_search.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/platform/directory_search.cc.o.d"
  "/work/main/src/platform/files.cc" "CMakeFiles/twinex_core.dir/src/platform/files.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/platform/files.cc.o.d"
  "/work/main/src/platform/std_output.cc" "CMakeFiles/twinex_core.dir/src/platform/std_output.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/platform/std_output.cc.o.d"
  "/work/main/src/run/options.cc" "CMakeFiles/twinex_core.dir/src/run/options.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/run/options.cc.o.d"
  "/work/main/src/run/run_sequence.cc" "CMakeFiles/twinex_core.dir/src/run/run_sequence.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/run/run_sequence.cc.o.d"
  "/work/main/src/run/summary.cc" "CMakeFiles/twinex_core.dir/src/run/summary.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/run/summary.cc.o.d"
  "/work/main/src/search/candidates.cc" "CMakeFiles/twinex_core.dir/src/search/candidates.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/search/candidates.cc.o.d"
  "/work/main/src/search/status_report.cc" "CMakeFiles/twinex_core.dir/src/search/status_report.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/search/status_report.cc.o.d"
  "/work/main/src/search/texture_index.cc" "CMakeFiles/twinex_core.dir/src/search/texture_index.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/search/texture_index.cc.o.d"
  "/work/main/src/search/verification.cc" "CMakeFiles/twinex_core.dir/src/search/verification.cc.o" "gcc" "CMakeFiles/twinex_core.dir/src/search/verification.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
