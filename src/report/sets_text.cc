#include "report/sets_text.h"

#include <string>

namespace twinex {
namespace {

void write_members(const WadCatalogue& catalogue, const std::vector<uint32_t>& members,
                   const std::vector<bool>& is_kept, Console& console) {
  for (const uint32_t global : members) {
    const TextureRef ref = catalogue.ref_of(global);
    console.write("  ");
    console.write_name(catalogue.archive(ref.wad).file_name);
    console.write(" #");
    console.write(std::to_string(catalogue.entry_number(ref)));
    console.write(" ");
    console.write_name(catalogue.name(ref).view());
    if (global < is_kept.size() && is_kept[global]) console.write("  (kept by a merge)");
    console.write("\r\n");
  }
  console.write("\r\n");
}

// "K textures of WxH", the sides of the first member.
std::string textures_of_size(const WadCatalogue& catalogue, const TextureSet& set) {
  const TextureLocation& first = catalogue.location(catalogue.ref_of(set.members.front()));
  return std::to_string(set.members.size()) + " textures of " + std::to_string(first.width) + "x" +
         std::to_string(first.height);
}

}  // namespace

uint64_t identical_set_members(const FindingSets& findings) {
  uint64_t members = 0;
  for (const TextureSet& set : findings.identical) members += set.members.size();
  return members;
}

void write_set_blocks(const WadCatalogue& catalogue, const FindingSets& findings,
                      const std::vector<bool>& is_kept, Console& console) {
  for (std::size_t k = 0; k < findings.identical.size(); ++k) {
    const TextureSet& set = findings.identical[k];
    console.write("Identical set " + std::to_string(k + 1) + ": " + textures_of_size(catalogue, set) +
                  ", " + std::to_string(set_wasted_bytes(catalogue, set)) + " bytes wasted\r\n");
    write_members(catalogue, set.members, is_kept, console);
  }
  for (std::size_t k = 0; k < findings.same_pixels.size(); ++k) {
    const TextureSet& set = findings.same_pixels[k];
    console.write("Same-pixels set " + std::to_string(k + 1) + ": " +
                  textures_of_size(catalogue, set) + "\r\n");
    write_members(catalogue, set.members, is_kept, console);
  }
  for (const NameClash& clash : findings.name_clashes) {
    console.write("Name clash ");
    console.write_name(catalogue.name(catalogue.ref_of(clash.members.front())).view());
    console.write(": " + std::to_string(clash.members.size()) + " textures, " +
                  (clash.same ? "same data" : "different data") + "\r\n");
    write_members(catalogue, clash.members, is_kept, console);
  }
}

}  // namespace twinex
