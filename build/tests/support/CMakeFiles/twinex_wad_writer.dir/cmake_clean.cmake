file(REMOVE_RECURSE
  "CMakeFiles/twinex_wad_writer.dir/wad_writer.cc.o"
  "CMakeFiles/twinex_wad_writer.dir/wad_writer.cc.o.d"
  "libtwinex_wad_writer.a"
  "libtwinex_wad_writer.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/twinex_wad_writer.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
