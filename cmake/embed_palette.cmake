# Writes OUTPUT, a C++ source that defines the bytes of the palette file
# INPUT as twinex::kStandardPaletteBytes.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" length)
if(NOT length EQUAL 1536)
  message(FATAL_ERROR "${INPUT} is not a 768-byte palette")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Written by the build from data/palette/palette.lmp.\n"
  "#include <cstdint>\n"
  "namespace twinex {\n"
  "extern const uint8_t kStandardPaletteBytes[768];\n"
  "const uint8_t kStandardPaletteBytes[768] = {${body}};\n"
  "}  // namespace twinex\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
