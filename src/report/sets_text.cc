#include "report/sets_text.h"

#include <string>

namespace twinex {
namespace {

// The members' places, looked up once for their lines and their sizes.
std::vector<TextureRef> refs_of(const WadCatalogue& catalogue, const std::vector<uint32_t>& members) {
  std::vector<TextureRef> refs;
  refs.reserve(members.size());
  for (const uint32_t global : members) refs.push_back(catalogue.ref_of(global));
  return refs;
}

void write_members(const WadCatalogue& catalogue, const std::vector<uint32_t>& members,
                   const std::vector<TextureRef>& refs, const std::vector<bool>& is_kept,
                   Console& console) {
  for (std::size_t k = 0; k < members.size(); ++k) {
    const TextureRef ref = refs[k];
    console.write("  ");
    console.write_name(catalogue.archive(ref.wad).file_name);
    console.write(" #" + std::to_string(catalogue.entry_number(ref)) + " ");
    console.write_name(catalogue.name(ref).view());
    const uint32_t global = members[k];
    console.write(global < is_kept.size() && is_kept[global] ? "  (kept by a merge)\r\n" : "\r\n");
  }
  console.write("\r\n");
}

// "K textures of WxH", the sides of the first member.
std::string textures_of_size(const WadCatalogue& catalogue, const std::vector<TextureRef>& refs) {
  const TextureLocation& first = catalogue.location(refs.front());
  return std::to_string(refs.size()) + " textures of " + std::to_string(first.width) + "x" +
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
    const std::vector<uint32_t>& members = findings.identical[k].members;
    const std::vector<TextureRef> refs = refs_of(catalogue, members);
    // The bytes of every member but the first, as the JSON report counts.
    uint64_t wasted = 0;
    for (std::size_t m = 1; m < refs.size(); ++m) {
      wasted += static_cast<uint32_t>(catalogue.location(refs[m]).disk_size);
    }
    console.write("Identical set " + std::to_string(k + 1) + ": " + textures_of_size(catalogue, refs) +
                  ", " + std::to_string(wasted) + " bytes wasted\r\n");
    write_members(catalogue, members, refs, is_kept, console);
  }
  for (std::size_t k = 0; k < findings.same_pixels.size(); ++k) {
    const std::vector<uint32_t>& members = findings.same_pixels[k].members;
    const std::vector<TextureRef> refs = refs_of(catalogue, members);
    console.write("Same-pixels set " + std::to_string(k + 1) + ": " +
                  textures_of_size(catalogue, refs) + "\r\n");
    write_members(catalogue, members, refs, is_kept, console);
  }
  for (const NameClash& clash : findings.name_clashes) {
    const std::vector<TextureRef> refs = refs_of(catalogue, clash.members);
    console.write("Name clash ");
    console.write_name(catalogue.name(refs.front()).view());
    console.write(": " + std::to_string(refs.size()) + " textures, " +
                  (clash.same ? "same data" : "different data") + "\r\n");
    write_members(catalogue, clash.members, refs, is_kept, console);
  }
}

}  // namespace twinex
