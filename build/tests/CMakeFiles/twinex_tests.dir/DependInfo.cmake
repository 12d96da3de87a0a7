
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/console_test.cc" "tests/CMakeFiles/twinex_tests.dir/console_test.cc.o" "gcc" "tests/CMakeFiles/twinex_tests.dir/console_test.cc.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/tests/CMakeFiles/twinex_test_support.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/twinex_core.dir/DependInfo.cmake"
  "/work/main/build/tests/support/CMakeFiles/twinex_wad_writer.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
