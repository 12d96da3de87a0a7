/*
 * Reading an archive and acting on it are kept apart: `read_wad` turns a file into an
 * `ArchiveLoad`, a list of events and records, and `replay_wad` carries those events out on the
 * console, the catalogue and the totals. On the way in, the file's content decides between a
 * container, a map and a WAD; a WAD goes through a header check, a directory pass and a texture
 * pass that fill one record. Failures are events too, so their messages come out in their place
 * among the others, even when a worker thread did the reading. Replays must run one at a time in
 * archive order, because duplicates, the archive limit and global texture numbers depend on what
 * the catalogue already holds.
 */
#include "catalogue/loader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/archive_reading.h"
#include "catalogue/wad2_format.h"
#include "catalogue/wad3_format.h"
#include "console/diagnostics.h"

namespace twinex {

namespace {

using namespace reading;

// Given with the failure when an archive is to be left out but the run was not started with -w.
constexpr std::string_view kLeftOutHint =
    "-w leaves an archive that holds other entries than textures out of the run and goes on";

// The name is padded as a field while the label is written as it stands, so the label must already
// have its fixed width; `archive_label` sees to that.
void write_texture_line(Console& console, uint32_t number, const std::string& label,
                        std::string_view name, const TextureLocation& location) {
  console.write(format_padded(number, 4));
  console.write(" / ");
  console.write_name(label);
  console.write(" = ");
  console.write_name_field(name, kMaxTextureNameLength);
  console.write("  size=");
  console.write(format_padded(as_unsigned32(location.width), 3));
  console.write("x");
  console.write(format_padded(as_unsigned32(location.height), 3));
  console.write("  filesize=");
  console.write(format_padded(as_unsigned32(location.disk_size), 5));
  console.write("\r\n");
}

// What the directory pass does differently by kind.
struct DirectoryRules {
  // The entry type of textures; entries of other types are passed over
  // without a message, or without `pass_over_others` leave the archive out
  // (under -w) or end the run.
  uint8_t texture_type = kMipmapEntryType;
  bool pass_over_others = false;
  // Names that fill all 16 bytes are kept whole instead of ending the run.
  bool whole_names = false;
};

// Reads and checks the directory into the record's name and location
// tables, the textures' entries only; ends the run on an unreadable or
// unusable entry. Under -w an entry of another type than a mipmap texture
// leaves the whole archive out where such entries are not passed over: the
// pass stops there and returns false. Complaints about an entry carry its
// place in the tables + 1 in `first`, so that they can be taken back when
// the texture pass passes the entry over. `passed_over_size` sums the disk
// sizes of the entries passed over.
bool directory_pass(const LoaderOptions& options, const DirectoryRules& rules, File& file,
                    ArchiveRecord& record, uint32_t entry_total, int32_t directory_offset,
                    ArchiveLoad& load, int32_t& passed_over_size) {
  const uint32_t count = entry_total;
  // Sized for one block, or for the whole directory when that is shorter, so a large directory
  // never has to be in memory at once.
  std::vector<uint8_t> block(std::min<std::size_t>(count, kDirectoryBlockEntries) * kWad2EntrySize);
  std::size_t block_entries = 0;
  std::size_t delivered_entries = 0;
  uint32_t stored_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t slot = i % kDirectoryBlockEntries;
    // A new block is read whenever `slot` wraps to 0; the last one asks for just the entries that
    // remain.
    if (slot == 0) {
      block_entries = std::min<std::size_t>(count - i, kDirectoryBlockEntries);
      const int64_t position = static_cast<int64_t>(directory_offset) +
                               static_cast<int64_t>(i) * static_cast<int64_t>(kWad2EntrySize);
      const std::size_t got = file.read_at(position, block.data(), block_entries * kWad2EntrySize);
      // The division drops an entry that arrived in part: 100 bytes delivered hold 3 whole entries
      // of 32 bytes.
      delivered_entries = got / kWad2EntrySize;
    }
    // Noticed when the loop reaches the first missing entry, so the entries before it have been
    // checked and their complaints come out ahead of this failure. Decoding below relies on
    // `record_failure` not returning, as the block has no fresh bytes for this slot.
    if (slot >= delivered_entries) {
      record_failure(load, Message("File error reading table (Wadfile may be corrupted)\r\n"));
    }
    const Wad2Entry entry = decode_wad2_entry(block.data() + slot * kWad2EntrySize);
    // Tested before the name, so a passed-over entry cannot end the run through a bad name. Its
    // disk size is still summed, because the archive's expected size includes it.
    if (rules.pass_over_others && entry.entry_type != rules.texture_type) {
      passed_over_size = wrap_add(passed_over_size, entry.disk_size);
      continue;
    }
    // Remembers where this entry's events start, so that they can be tagged with its place once it
    // is known to be stored.
    const std::size_t events_before = load.events.size();
    bool terminated = false;
    std::string_view name = name_field_text(entry.name, terminated);
    // A name without a zero byte fills the whole field; where the rules allow that, it counts as
    // terminated and passes the checks below. The view points into `entry` and is good for this
    // round of the loop, which is long enough for `assign` to copy it.
    if (!terminated && rules.whole_names) {
      name = std::string_view(reinterpret_cast<const char*>(entry.name.data()), entry.name.size());
      terminated = true;
    }
    // The number shown is the place in the directory from 1, counting passed-over entries, not the
    // place in the tables.
    if (terminated && name.empty()) {
      record_failure(load, Message("Error: Texture name cannot be empty string\r\nWAD:")
                    .name(record.file_name)
                    .text("\r\ntexture n.")
                    .number(i + 1)
                    .text("\r\n"));
    }
    if (!terminated) {
      record_failure(load, Message("Error: texture name is not zero-terminated string.\r\nWAD:")
                    .name(record.file_name)
                    .text("\r\ntexture n.")
                    .number(i + 1)
                    .text("\r\n"));
    }
    if (options.suspicious_checks) record_strange_characters(load, record.file_name, name);
    // Reached with another type just when such entries are not passed over. The name checks come
    // first, so an entry with an unusable name ends the run even under -w.
    if (entry.entry_type != rules.texture_type) {
      // A folder of a game holds archives of pictures and palettes beside
      // the texture archives: under -w such an archive is left out whole.
      record_event(load, LoadEvent::Kind::kLeftOut,
                   texture_complaint("Error: entry not a mipmap texture.", record.file_name, name));
      return false;
    }
    // A size mismatch or compression is a complaint, not a refusal: the texture is stored all the
    // same and marked in `entry_complaint`.
    if (entry.disk_size != entry.data_size) {
      record_complaint(load, Message("Error: WAD2 entry probably compressed or corrupted.\r\nWAD:")
                        .name(record.file_name)
                        .text("\r\ntexture:")
                        .name(name)
                        .text("\r\nfilesize: ")
                        .number(as_unsigned32(entry.disk_size))
                        .text(" / ")
                        .number(as_unsigned32(entry.data_size))
                        .text(" (should be the same)\r\n"));
    }
    if (entry.compression != 0) {
      record_complaint(load, texture_complaint("Error: WAD2 entry is compressed.", record.file_name, name));
    }
    if (entry.disk_size != entry.data_size || entry.compression != 0) {
      // Made at the first complaint and zeroed, so the textures without one read as 0. It is sized
      // by the directory's count because the final number of textures is not known yet.
      if (!record.entry_complaint) record.entry_complaint = std::make_unique<uint8_t[]>(count);
      record.entry_complaint[stored_count] = 1;
    }
    // The tag is the place + 1, which leaves 0 to mean an event that belongs to no entry.
    for (std::size_t e = events_before; e < load.events.size(); ++e) {
      load.events[e].first = stored_count + 1;
    }
    // Stored entries close up in the tables. If entry 1 of 0, 1 and 2 is passed over, entry 2
    // lands in place 1 and its `entry_number` is 3.
    const uint32_t t = stored_count++;
    record.texture_name[t].assign(name);
    // The directory gives offset and disk size; width and height are not set in this pass.
    record.location[t].file_offset = entry.file_offset;
    record.location[t].disk_size = entry.disk_size;
    if (record.entry_number) record.entry_number[t] = i + 1;
  }
  // From here on the count covers the stored textures, while `entry_count` keeps the directory's
  // full number.
  record.texture_count = stored_count;
  return true;
}

// Takes back the directory pass's complaints about the entries the texture
// pass passed over.
void drop_passed_over_complaints(ArchiveLoad& load, std::size_t from,
                                 const std::vector<uint32_t>& passed_over) {
  // `passed_over` holds places + 1, the same numbering as the events' tags, and must be in
  // ascending order for the binary search. `from` is the archive's first event, so events recorded
  // before it stay untouched.
  if (passed_over.empty()) return;
  auto begin = load.events.begin() + static_cast<std::ptrdiff_t>(from);
  load.events.erase(std::remove_if(begin, load.events.end(),
                                   [&](const LoadEvent& event) {
                                     // Failures and plain writes stay, as do complaints tagged 0.
                                     // Removal keeps the order of the rest, which is the order
                                     // they are replayed in.
                                     return event.kind == LoadEvent::Kind::kComplain &&
                                            event.first != 0 &&
                                            std::binary_search(passed_over.begin(),
                                                               passed_over.end(), event.first);
                                   }),
                    load.events.end());
}

// The table size of the listing line: the true difference, or for a
// directory that starts past the end its 32-bit form, as it always showed.
uint64_t table_size(int64_t file_size, int32_t directory_offset) {
  // For a file of 1000 bytes, a directory at 900 gives 100; one at 1200 gives -200, shown as
  // 4294967096.
  const int64_t difference = file_size - directory_offset;
  return difference >= 0 ? static_cast<uint64_t>(difference)
                         : static_cast<uint32_t>(static_cast<int32_t>(difference));
}

// Checks a WAD2 or WAD3 archive's header, records its listing line and,
// unless the run only lists, reads the archive's tables; returns the entry
// count the totals take.
int64_t read_archive(const LoaderOptions& options, File& file, LoadBuffers& buffers,
                     ArchiveLoad& load, const ArchiveSource& source, bool hint_other_kinds) {
  const int64_t size = file.size();
  const std::string& name = source.name;
  // Refused files return 0 entries instead of failing, so the run goes on and `read_one` still
  // records the file and its size in the totals.
  if (size < static_cast<int64_t>(kWad2HeaderSize)) {
    record_complaint(load, Message().name(name).text(": File too small (not a WAD2)\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  uint8_t header_bytes[kWad2HeaderSize];
  file.read_at_zero_filled(0, header_bytes, sizeof header_bytes);
  const Wad2Header header = decode_wad2_header(header_bytes);
  const std::string_view magic(header.magic.data(), header.magic.size());
  // Without --all-formats a WAD3 archive is refused like any other foreign file, apart from the
  // hint below.
  const bool wad3 = options.all_formats && magic == kWad3Magic;
  if (magic != kWad2Magic && !wad3) {
    if (hint_other_kinds && content_of(file) != Content::kOther) {
      record_event(load, LoadEvent::Kind::kFormatsHint, Message(),
                   name + " is " + std::string(content_description(content_of(file))) +
                       ": --all-formats reads it");
    }
    record_complaint(load, Message().name(name).text(": this is not WAD2.\r\n"));
    record_write(load, Message("File ").name(name).text(" ignored.\r\n"));
    return 0;
  }
  const int32_t entries = header.entry_count;
  const int32_t directory = header.directory_offset;
  // Recorded before the directory is checked, so the listing shows a corrupted archive's numbers
  // ahead of the failure.
  record_listing_line(load, source.label_name, size, as_unsigned32(entries),
                      table_size(size, directory));

  // A file of 2 GiB or more can never have its directory end at its end
  // in 32-bit offsets. Without the 16-bit limits the directory must also
  // end there without wrapping, or its entry count would be believed.
  const bool directory_ends_at_end =
      size < (int64_t{1} << 31) &&
      wrap_add(directory, wrap_mul(static_cast<int32_t>(kWad2EntrySize), entries)) ==
          static_cast<int32_t>(size) &&
      (!options.no_limits ||
       static_cast<int64_t>(directory) + static_cast<int64_t>(kWad2EntrySize) * entries == size);
  // With 32-byte entries, a 1160-byte file whose directory starts at 1000 must have 5 entries. A
  // count of 134217733 also passes the wrapped sum, since 32 times that is 2^32 + 160; the exact
  // sum refuses it under --no-limits, the entry limit below otherwise. A negative count can wrap
  // to a match as well and is refused by its sign.
  if (!directory_ends_at_end || entries < 0) {
    record_failure(load, Message("WAD2 file corrupted or bad format.\r\n"));
  }
  // The cast keeps the value, since negative counts were refused above.
  if (!options.no_limits && static_cast<uint32_t>(entries) > kMaxTexturesPerWad) {
    record_failure(load, Message("Error: This program support max. 4095 entries per WAD2 file.\r\n"),
                   "--no-limits lifts the limit of 4095 entries per archive");
  }
  if (entries == 0) {
    record_complaint(load,
                     Message("Error in file ").name(name).text(": No entries. WAD2 file is empty.\r\n"));
    return 0;
  }
  // A listing run still returns the count, so its totals are complete although nothing is
  // catalogued.
  if (options.list_only) return entries;

  // The limit of archives is applied on replay, where the catalogue's
  // count is known.
  const auto count = static_cast<uint32_t>(entries);
  ArchiveRecord& record =
      start_record(load, source, file, wad3 ? ArchiveKind::kWad3 : ArchiveKind::kWad2);
  record.entry_count = count;
  // The archive's catalogue event is placed ahead of its complaints, before it is known whether
  // any texture remains; the place is kept so that the event can be cancelled below. `first_event`
  // is taken after it, so removing complaints cannot shift this index.
  const std::size_t catalogue_place = keep_catalogue_place(load);
  const std::size_t first_event = load.events.size();
  // The directory's count is an upper bound for the tables: the passes can drop entries but never
  // add any.
  allocate_tables(options, record, count, options.all_formats, wad3);

  DirectoryRules directory_rules;
  directory_rules.texture_type = wad3 ? kWad3TextureEntryType : kMipmapEntryType;
  directory_rules.pass_over_others = options.all_formats;
  directory_rules.whole_names = wad3;
  int32_t passed_over_size = 0;
  // The archive is left out: it adds no entries to the totals, but its file and size are still
  // counted.
  if (!directory_pass(options, directory_rules, file, record, count, directory, load,
                      passed_over_size)) {
    return 0;
  }
  TextureRules texture_rules;
  texture_rules.own_palettes = wad3;
  texture_rules.palette_inside_entry = wad3;
  texture_rules.pass_over_empty = options.all_formats && !wad3;
  const TexturePass pass = texture_pass(options, texture_rules, file, record, buffers, load);
  // Has to wait for the texture pass, which is what finds out which stored entries are passed
  // over.
  drop_passed_over_complaints(load, first_event, pass.passed_over);
  settle_numbers(record);
  // An archive without a remaining texture is not catalogued and takes no place under the archive
  // limit; its entries still count in the totals.
  if (record.texture_count == 0) load.events[catalogue_place].kind = LoadEvent::Kind::kNone;
  if (options.suspicious_checks) {
    // Passed-over entries are added back in, or an archive holding other lumps beside its textures
    // would be reported as having a strange size.
    const int32_t size_sum =
        expected_archive_size(wrap_add(pass.size_sum, passed_over_size), entries);
    if (static_cast<int64_t>(size_sum) != size) {
      Message line("Strange wad file size (wasted bytes?) Now is: ");
      signed_number(line, size).text(" should be: ");
      signed_number(line, size_sum).text("\r\n");
      record_write(load, std::move(line));
    }
  }
  return entries;
}

// The default covers WAD2 but also contents that are no archive of their own, so the caller must
// have checked the content first; `read_one` asks for maps alone.
ArchiveKind archive_kind_of(Content content) {
  switch (content) {
    case Content::kWad3:
      return ArchiveKind::kWad3;
    case Content::kMap29:
      return ArchiveKind::kBsp29;
    case Content::kMap2:
      return ArchiveKind::kBsp2;
    case Content::kMap30:
      return ArchiveKind::kBsp30;
    default:
      return ArchiveKind::kWad2;
  }
}

bool is_map(Content content) {
  return content == Content::kMap29 || content == Content::kMap2 || content == Content::kMap30;
}

// Takes the archive's tables into the catalogue as its last archive.
void catalogue_archive(ArchiveRecord&& record, WadCatalogue& catalogue) {
  // Moving the record in overwrites the whole slot, including the `first_texture` that
  // `add_archive` worked out, so that number is saved and put back. The palettes come last because
  // `take_palettes` renumbers the colours the move brought in.
  ArchiveRecord& slot = catalogue.add_archive(record.texture_count);
  const uint32_t first_texture = slot.first_texture;
  slot = std::move(record);
  slot.first_texture = first_texture;
  catalogue.take_palettes(slot);
}

void write_texture_lines(Console& console, const WadCatalogue& catalogue, uint32_t first,
                         uint32_t last) {
  // The lines are those of the archive catalogued last, so their event must follow that archive's
  // catalogue event. `last` is one past the final texture.
  const uint32_t wad = catalogue.wad_count();
  const ArchiveRecord& record = catalogue.archive(wad);
  // A container's member is labelled by its stored name, which is not lower-cased yet; `file_name`
  // already is.
  const std::string label = archive_label(record.member.empty() ? record.file_name
                                                                : lowercased(record.member));
  for (uint32_t i = first; i < last; ++i) {
    write_texture_line(console, catalogue.entry_number({wad, i}), label,
                       record.texture_name[i].view(), record.location[i]);
  }
}

// Four bytes per texture when the archive has a colour table, so 100 textures take 400 bytes;
// nothing when all use the run's colours.
int64_t palette_table_bytes(const ArchiveRecord& record) {
  if (!record.colours) return 0;
  return static_cast<int64_t>(sizeof(uint32_t)) * record.texture_count;
}

}  // namespace

namespace reading {

// Reads one archive of the file as it is seen now and records its totals.
void read_one(const LoaderOptions& options, File& file, LoadBuffers& buffers, ArchiveLoad& load,
              const ArchiveSource& source, Content content, bool hint_other_kinds) {
  record_archive(load, source.name);
  const int64_t size = file.size();
  const int64_t entries =
      options.all_formats && is_map(content)
          ? read_map(options, file, buffers, load, source, archive_kind_of(content))
          : read_archive(options, file, buffers, load, source, hint_other_kinds);
  record_totals(load, size, entries);
}

}  // namespace reading

// The label is always 12 characters: "id1/gfx.wad" becomes "gfx.wad" and 5 spaces, and
// "verylongname.wad" is cut to "verylongname".
std::string archive_label(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  std::string label(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1));
  label.append(11, ' ');
  // Spaces, not zero bytes, when the last component is empty.
  label.resize(12, ' ');
  return label;
}

// Touches nothing but `load` and `buffers`, so several threads may run it at once if each brings
// its own. A reading that ends early is no error to the caller: the events recorded so far, with
// the failure among them, stay in `load` for the replay.
void read_wad(const std::string& path, const LoaderOptions& options, LoadBuffers& buffers,
              ArchiveLoad& load, bool walked) {
  try {
    load.path = path;
    load.name = lowercased(path);
    // Looked up before the file is opened, so a second path to a catalogued file is skipped on
    // replay even if opening it fails.
    load.identity_known = look_up_identity(path, load.identity);
    File file;
    if (open_read_only(path, file) != 0) {
      record_failure(load, Message("Error opening file \"").name(load.name).text("\"!\r\n"));
    }
    const Content content = content_of(file);
    // WAD2 is read in any run, other known kinds just with --all-formats. Returning here, ahead of
    // `record_archive` and the totals, keeps a passed-over file out of the counts.
    if (walked && content != Content::kWad2 && (!options.all_formats || content == Content::kOther)) {
      // Found by walking a tree, not named: passed over, not refused.
      record_event(load, LoadEvent::Kind::kPassedOver, Message(),
                   content == Content::kOther
                       ? "passed over " + load.name + ": it holds no archive this run reads"
                       : "passed over " + load.name + ": it is " +
                             std::string(content_description(content)) +
                             ", which --all-formats reads");
      return;
    }
    if (options.all_formats && content == Content::kPak) {
      load.container = true;
      record_archive(load, load.name);
      read_container(options, file, buffers, load);
      return;
    }
    ArchiveSource source;
    source.name = load.name;
    source.open_path = path;
    source.label_name = load.name;
    read_one(options, file, buffers, load, source, content, !options.all_formats);
  } catch (const ReadingEnds&) {
  } catch (const std::bad_alloc&) {
    // Only noted here; `replay_wad` throws it again on the run thread after the events that were
    // recorded.
    load.out_of_memory = true;
  }
}

void replay_wad(ArchiveLoad& load, const LoaderOptions& options, WadCatalogue& catalogue,
                LoadTotals& totals, Diagnostics& diagnostics) {
  diagnostics.archive = load.name;
  if (load.identity_known) {
    // The check belongs to the replay: workers read ahead, and only now does the catalogue hold
    // the archives that come earlier. A duplicate is dropped without output and without counting
    // in the totals.
    for (const ArchiveRecord& record : catalogue.archives) {
      if (record.identity == load.identity) {
        diagnostics.archive.clear();
        return;
      }
    }
  }
  Console& console = diagnostics.console;
  // `catalogued` tells whether the catalogue's last archive is the one being replayed, so that
  // leaving it out removes the right one; a new archive event resets it.
  bool catalogued = false;
  bool any_catalogued = false;
  for (LoadEvent& event : load.events) {
    switch (event.kind) {
      case LoadEvent::Kind::kNone:
        break;
      case LoadEvent::Kind::kWrite:
        console.write_message(event.message);
        break;
      case LoadEvent::Kind::kComplain:
        complain(diagnostics, event.message);
        break;
      case LoadEvent::Kind::kFail:
        // This case and the next have no break and rely on the call not returning; otherwise
        // control would run on into the case below.
        fail(diagnostics, event.message);
      case LoadEvent::Kind::kFailWithHint:
        fail_with_hint(diagnostics, event.message, event.hint);
      case LoadEvent::Kind::kLeftOut:
        // Without -w the run ends here. With it, the message counts as an error and is kept as a
        // warning, and the replay goes on.
        if (!diagnostics.warnings_only) fail_with_hint(diagnostics, event.message, kLeftOutHint);
        console.write_message(event.message);
        ++diagnostics.errors_found;
        keep_warning(diagnostics, event.message.bytes());
        console.write_message(Message("File ").name(diagnostics.archive).text(" ignored.\r\n"));
        // The archive was taken in by an earlier event of this load. Its bytes are worked out
        // before the removal, which takes its texture count away.
        if (catalogued) {
          totals.catalogue_bytes -= catalogue_table_bytes(catalogue.archives.back().texture_count,
                                                          options.pixel_compare);
          catalogue.remove_last_archive();
        }
        catalogued = false;
        any_catalogued = false;
        break;
      case LoadEvent::Kind::kArchive:
        diagnostics.archive = event.name;
        catalogued = false;
        break;
      case LoadEvent::Kind::kCatalogue:
        // With 511 archives catalogued one more is accepted; with 512 the next ends the run. The
        // limit is tested before the record is moved in.
        if (!options.no_limits && catalogue.wad_count() + 1 > kMaxWadFiles) {
          fail_with_hint(diagnostics, Message("Too many wadfiles. 512 is maximum\r\n"),
                         "--no-limits lifts the limit of 512 archives");
        }
        // Here `first` is an index into the load's records, not an entry's place. The record is
        // moved out, so a load can be replayed just once.
        catalogue_archive(std::move(load.records[event.first]), catalogue);
        catalogued = true;
        any_catalogued = true;
        // Counted as the archive is taken in; an archive left out again
        // gives its bytes back.
        totals.catalogue_bytes +=
            catalogue_table_bytes(catalogue.archives.back().texture_count, options.pixel_compare) +
            palette_table_bytes(catalogue.archives.back());
        break;
      case LoadEvent::Kind::kTextureLines:
        write_texture_lines(console, catalogue, event.first, event.last);
        break;
      case LoadEvent::Kind::kTotals:
        ++totals.files_processed;
        totals.total_file_size += static_cast<uint64_t>(event.size);
        totals.total_entries += static_cast<uint64_t>(event.entries);
        break;
      case LoadEvent::Kind::kFormatsHint:
        // The flag lives in the totals, so the hint appears once in a run however many archives
        // would call for it.
        if (!totals.formats_hint_written) diagnostics.standard_error.line(event.hint);
        totals.formats_hint_written = true;
        break;
      case LoadEvent::Kind::kPassedOver:
        diagnostics.standard_error.line(event.hint);
        break;
    }
  }
  // Thrown after the loop, so messages recorded before the memory ran out are still written.
  if (load.out_of_memory) throw std::bad_alloc();
  // Set, not added: the window counts once, however many archives were read through it.
  if (any_catalogued) totals.read_window_bytes = static_cast<int64_t>(kReadWindowSize);
  diagnostics.archive.clear();
}

// Reads and replays on the calling thread. `walked` keeps its default.
void load_wad(const std::string& path, const LoaderOptions& options, WadCatalogue& catalogue,
              LoadBuffers& buffers, LoadTotals& totals, Diagnostics& diagnostics) {
  ArchiveLoad load;
  read_wad(path, options, buffers, load);
  replay_wad(load, options, catalogue, totals, diagnostics);
}

}  // namespace twinex
