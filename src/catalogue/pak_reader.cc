// PAK files: their directory, and the archives among their members.
#include "catalogue/archive_reading.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalogue/pak_format.h"
#include "catalogue/wad2_format.h"

namespace twinex::reading {

// Reads every member of a PAK file that holds an archive, in directory
// order, each in place through a window of the file.
void read_container(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                    ArchiveLoad& load) {
  const int64_t size = file.size();
  bool complained = false;
  // The directory check and the member checks share this flag, so a file with many damaged members
  // still gets a single complaint.
  auto complain_once = [&]() {
    if (complained) return;
    complained = true;
    record_complaint(load, Message("Error: PAK directory or member outside the file.\r\nWAD:")
                               .name(load.name)
                               .text("\r\n"));
  };
  uint8_t header[kPakHeaderSize];
  if (size < static_cast<int64_t>(kPakHeaderSize) ||
      file.read_at(0, header, sizeof header) != sizeof header) {
    complain_once();
    return;
  }
  const int64_t directory = decode_fixed32(header + kPakDirectoryOffsetOffset);
  const int64_t length = decode_fixed32(header + kPakDirectoryLengthOffset);
  // A directory that is cut short or has an odd length draws the complaint but doesn't end the
  // reading.
  if (directory < 0 || length < 0 || length % static_cast<int64_t>(kPakEntrySize) != 0 ||
      directory + length > size) {
    complain_once();
  }
  // The entries that lie wholly inside the file are read all the same.
  const int64_t readable =
      directory < 0 || directory >= size || length <= 0 ? 0 : std::min(length, size - directory);
  // A part of an entry at the end is dropped. In a file of 1000 bytes with a directory of 256
  // bytes at 800, 200 bytes are readable, which makes 3 entries.
  const auto entries = static_cast<std::size_t>(readable / static_cast<int64_t>(kPakEntrySize));
  std::vector<uint8_t> block;
  for (std::size_t first = 0; first < entries; first += kDirectoryBlockEntries) {
    const std::size_t in_block = std::min(entries - first, kDirectoryBlockEntries);
    block.resize(in_block * kPakEntrySize);
    // The members of the block before left a window set, while the directory's position counts
    // from the start of the file.
    file.reset_window();
    const std::size_t got =
        file.read_at(directory + static_cast<int64_t>(first * kPakEntrySize), block.data(),
                     block.size());
    // After a short read only the entries that arrived whole are used.
    for (std::size_t k = 0; k < got / kPakEntrySize; ++k) {
      const uint8_t* entry = block.data() + k * kPakEntrySize;
      const auto* name_bytes = reinterpret_cast<const char*>(entry);
      // A name that fills its field has no zero byte, so the search stops at 56 bytes and all of
      // them are taken.
      const void* end = std::memchr(name_bytes, 0, kPakNameSize);
      const std::string stored(name_bytes, end != nullptr ? static_cast<std::size_t>(
                                                                static_cast<const char*>(end) - name_bytes)
                                                          : kPakNameSize);
      const int64_t offset = decode_fixed32(entry + kPakMemberOffsetOffset);
      const int64_t member_length = decode_fixed32(entry + kPakMemberLengthOffset);
      if (offset < 0 || member_length < 0 || offset + member_length > size) {
        complain_once();
        continue;
      }
      file.reset_window();
      file.set_window(offset, member_length);
      const Content content = content_of(file);
      // A PAK file inside a PAK file is passed over like any other content, so containers are
      // never followed into each other.
      if (content == Content::kOther || content == Content::kPak) continue;
      ArchiveSource source;
      // Member `Maps/E1.BSP` of `pak0.pak` is named `pak0.pak:maps/e1.bsp` and labelled
      // `maps/e1.bsp`; `member` keeps the spelling of the directory.
      source.name = load.name + ":" + lowercased(stored);
      source.open_path = load.path;
      source.label_name = lowercased(stored);
      source.container = load.name;
      source.member = stored;
      read_one(options, file, buffers, load, source, content, false);
    }
  }
  // The caller gets the file back whole, not narrowed to the last member.
  file.reset_window();
}

}  // namespace twinex::reading
