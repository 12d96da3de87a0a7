// One fuzz input: an option set and one or two archives, run through the
// whole program in this process.
//
// Input layout (every byte string is a valid input):
//   byte 0   bits 0-3, the option set (kOptionSets);
//            bit 4, --near as well (the look-alike search);
//            bits 5-7, the archive kind (Kind): 0 the run as without
//            --all-formats, 1 --all-formats over the bytes as they are,
//            2-7 --all-formats with the first archive's first four bytes
//            made those of one kind, so that any input reaches any reader
//   byte 1   bits 0-1, the layout:
//              0  one archive: the rest of the input
//              1  two archives: bytes 2-3 give the first one's length
//                 (little-endian, cut to what is left), the second is the rest
//              2  two archives holding the same bytes: the rest of the input
//              3  one archive named twice, by its path and by a pattern
//            bits 2-3, what happens to the first archive between loading
//            and the duplicate search (Change);
//            bit 4, budgets of one descriptor and 64 bytes of data, so that
//            archives are closed and opened again and groups are read in
//            pieces
//   then     the archive bytes
// A missing byte reads as zero, so the empty input is one empty archive.
//
// The same code decodes inputs for the fuzz target and for the test that
// replays the committed corpus, so both see one behaviour. The corpus is
// stored as hex text: pairs of hex digits, with blanks and line breaks
// ignored and "#" starting a comment that runs to the end of its line.
#ifndef TWINEX_FUZZ_FUZZ_CASE_H_
#define TWINEX_FUZZ_FUZZ_CASE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twinex::fuzzing {

// The bit of an input's first byte that adds --near.
inline constexpr uint8_t kNearBit = 0x10;

enum class Layout : uint8_t {
  kOneArchive = 0,
  kTwoArchives = 1,
  kTwoEqualArchives = 2,
  kOneArchiveNamedTwice = 3,
};

// The archives' file names inside the run's directory.
inline constexpr std::string_view kFirstArchiveName = "one.wad";
inline constexpr std::string_view kSecondArchiveName = "Two.WAD";

enum class Change : uint8_t {
  kNone = 0,
  kCut = 1,          // cut to half its size
  kDirectory = 2,    // replaced by a directory
  kRewritten = 3,    // its second half written over its first
};

enum class Kind : uint8_t {
  kPlain = 0,       // no --all-formats
  kAllFormats = 1,  // --all-formats, the bytes as they are
  kWad3 = 2,        // --all-formats and these first four bytes
  kBsp29 = 3,
  kBsp2 = 4,
  kBsp2Psb = 5,
  kBsp30 = 6,
  kPak = 7,
};

struct FuzzCase {
  std::size_t option_set = 0;
  bool near = false;
  Kind kind = Kind::kPlain;
  Layout layout = Layout::kOneArchive;
  Change change = Change::kNone;
  bool small_budgets = false;
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;  // used by the two-archive layouts
};

// The number of option sets; byte 0 selects one modulo this.
std::size_t option_set_count();
// A readable form of an option set ("-w -p -u<first>"), for messages.
std::string describe_option_set(std::size_t option_set);

FuzzCase decode_fuzz_input(const uint8_t* data, std::size_t size);

// A campaign held to some kinds (TWINEX_FUZZ_KINDS: digits of Kind, such as
// "2" or "3456"; empty for every kind): the kind an input's own kind stands
// for there. Returns false for a text that is not such digits.
bool held_kind(std::string_view kinds, Kind& kind);
// Rewrites byte 0 of an input of such a campaign to the kind it stands for
// there: the target does so before decoding, and so does the corpus tool
// before committing, so that a committed input runs alike without it.
void hold_input_kind(std::string_view kinds, std::vector<uint8_t>& input);
// The input bytes that decode to `fuzz_case` (for the seed maker).
std::vector<uint8_t> encode_fuzz_input(const FuzzCase& fuzz_case);

struct FuzzOutcome {
  int status = -1;
  std::string output;
  // Empty when the run kept every rule checked here; otherwise what broke.
  std::string violation;
};

// Writes the archives into `directory` (which must exist; files there of
// the same names are replaced), runs the program over them with the case's
// options, output captured and a clock fixed at 0, and checks the outcome.
// With `one_thread`, archives are loaded and level 0 compared on one thread
// too (the look-alike search always runs on one): a campaign then spends its
// time in the program's own work rather than in starting and switching
// threads, several times as many inputs a second.
FuzzOutcome run_fuzz_case(const FuzzCase& fuzz_case, const std::string& directory,
                          bool one_thread = false);

// Hex text to bytes; nullopt when the text holds anything but hex digit
// pairs, blanks and comments.
std::optional<std::vector<uint8_t>> parse_hex_text(std::string_view text);
// Bytes to hex text, 32 bytes a line, after the comment lines given.
std::string format_hex_text(const std::vector<uint8_t>& bytes, std::string_view comment);

}  // namespace twinex::fuzzing

#endif  // TWINEX_FUZZ_FUZZ_CASE_H_
