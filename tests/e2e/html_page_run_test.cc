// The page of --html as the program writes it: the standard output report
// is the same with and without it, the page's tables follow the run's sets,
// and the target file is written whole or left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_helpers.h"

namespace twinex::testing {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string rather than an error, so a page that was
// never written shows up as failed searches in the checks that follow.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `source` upside down: the same colour counts (and pixel sum), other pixels.
TextureSpec upside_down(const TextureSpec& source, const std::string& name) {
  // The pixels are regenerated from the seed and `source.mip0` is not read, so the source must be
  // a seeded texture with an empty `mip0`: rows already there would stay in front of the flipped
  // ones.
  const std::vector<uint8_t> pixels = pattern_pixels(source.width, source.height, source.fill_seed);
  TextureSpec texture = source;
  texture.name = name;
  const auto width = static_cast<std::size_t>(source.width);
  // Testing before decrementing lets the unsigned index reach row 0 without wrapping. For 16x16
  // the rows are appended from 15 down to 0.
  for (std::size_t row = pixels.size() / width; row-- > 0;) {
    texture.mip0.insert(texture.mip0.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                        pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
  }
  return texture;
}

// Three archives with copies inside one archive and across, a name used
// in two archives on different data, a rearranged copy for -p and a
// texture with a transparent colour.
void write_collection(const TempDir& dir) {
  // The order of the textures in each archive is part of the fixture: the tests look entries up by
  // their number from 1, so `crate` is entry 4 of archive 1 and entry 2 of archive 2. Adding or
  // moving a texture shifts these numbers and the byte totals.
  TextureSpec fence = make_texture("{fence", 16, 16);
  fence.mip0 = pattern_pixels(16, 16, 9);
  // Every third pixel from 0 to 255 is set, 86 of the 256, so the texture mixes index 255 with
  // ordinary colours.
  for (std::size_t k = 0; k < fence.mip0.size(); k += 3) fence.mip0[k] = 255;
  const TextureSpec sky = make_texture("sky", 16, 16, 5);
  dir.write_wad("a.wad", make_archive({make_texture("wall1", 16, 16, 1),
                                       make_texture("wall1b", 16, 16, 1), fence,
                                       make_texture("crate", 32, 16, 3)}));
  dir.write_wad("b.wad", make_archive({make_texture("WALL1", 16, 16, 1),
                                       make_texture("crate", 32, 16, 4),
                                       sky}));
  // `sky` and `flipped` lie in different archives and are the only pair that -p can match here.
  dir.write_wad("c.wad", make_archive({make_texture("lone", 16, 16, 6), upside_down(sky, "flipped")}));
}

// The part of `page` from the section `name` to its end.
std::string section(const std::string& page, const std::string& name) {
  // An absent section gives an empty string, so a count in it is 0 and a search in it fails. A
  // check that something is missing would pass on it, and needs a positive check beside it.
  const std::size_t begin = page.find("data-section=\"" + name + "\"");
  if (begin == std::string::npos) return "";
  return page.substr(begin, page.find("</section>", begin) - begin);
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa". The pieces counted in these tests can't overlap themselves.
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(HtmlPageRun, StandardOutputIsTheSameWithAndWithoutThePage) {
  TempDir dir;
  // The page goes to a directory of its own because run_program fails the test when a file of the
  // run's directory changes.
  TempDir out;
  write_collection(dir);
  const std::vector<std::vector<std::string>> option_sets = {
      {},
      {"-a", "-p"},
      {"-a", "-c", "-x", "-e"},
      {"-i", "-n", "-s"},
      {"-ua.wad", "-p", "-a"},
      {"-l", "-t"},
      {"--no-limits", "-p"},
      {"--fail-on-dupes"},
      {"--json", "-a", "-p"},
  };
  for (const std::vector<std::string>& options : option_sets) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> plain = options;
    plain.push_back("*.wad");
    std::vector<std::string> paged = plain;
    paged.insert(paged.end(), {"--html", out.file("page.html"), "--html-sets", "1"});
    // Without the removal, the page of the previous option set could satisfy the checks below even
    // if this run wrote none.
    fs::remove(out.file("page.html"));
    const RunResult without = run_program(plain, dir.path());
    const RunResult with = run_program(paged, dir.path());
    EXPECT_EQ(mask_elapsed(with.output), mask_elapsed(without.output));
    // The two statuses are compared with each other and not with 0, because --fail-on-dupes ends
    // with status 3 on this collection.
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.errors, "");
    const std::string page = read_file(out.file("page.html"));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
  }
}

TEST(HtmlPageRun, TablesFollowTheSets) {
  TempDir dir;
  TempDir out;
  write_collection(dir);
  const std::string page_path = out.file("page.html");
  RunResult result = run_program({"*.wad", "-a", "-p", "--html", page_path}, dir.path());
  ASSERT_EQ(result.status, 0);
  std::string page = read_file(page_path);
  // wall1b is a copy inside a.wad, WALL1 a copy of it in b.wad: 380 bytes each.
  EXPECT_NE(page.find("<tr data-archive=\"1\"><td class=\"n\">1</td><td>a.wad</td>"
                      "<td class=\"n\">4</td><td class=\"n\">2000</td><td class=\"n\">380</td>"
                      "<td class=\"n\">380</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr data-figure=\"wasted_bytes\"><th>"), std::string::npos);
  const std::string identical = section(page, "identical");
  // The quote in the counted piece matters: it keeps an attribute such as data-sets=" from being
  // counted as a set.
  EXPECT_EQ(count_of(identical, "data-set=\""), 1u);
  // Three identical textures, one of them kept, waste two copies: 2 * 380 = 760.
  EXPECT_NE(identical.find("data-wasted=\"760\""), std::string::npos);
  // The last copy in load order is kept; --first-wins keeps the first.
  EXPECT_NE(identical.find("data-archive=\"2\" data-entry=\"1\" data-kept=\"1\""),
            std::string::npos);
  // The two members are `sky` and its upside-down copy.
  EXPECT_EQ(count_of(section(page, "same-pixels"), "class=\"member\""), 2u);
  const std::string clashes = section(page, "name-clashes");
  EXPECT_NE(clashes.find("different data"), std::string::npos);
  // The namesake on different data is `crate`: the later archive wins by default, so entry 2 of
  // b.wad is the winner here and entry 4 of a.wad under --first-wins below.
  EXPECT_NE(clashes.find("data-archive=\"2\" data-entry=\"2\" data-winner=\"1\""),
            std::string::npos);

  result = run_program({"*.wad", "-a", "--first-wins", "--html", page_path}, dir.path());
  ASSERT_EQ(result.status, 0);
  page = read_file(page_path);
  EXPECT_NE(section(page, "identical").find("data-archive=\"1\" data-entry=\"1\" data-kept=\"1\""),
            std::string::npos);
  EXPECT_NE(section(page, "name-clashes")
                .find("data-archive=\"1\" data-entry=\"4\" data-winner=\"1\""),
            std::string::npos);
}

TEST(HtmlPageRun, StatusRowsTellWhereCopiesAndNamesakesAre) {
  TempDir dir;
  TempDir out;
  write_collection(dir);
  const std::string page_path = out.file("page.html");
  const RunResult result = run_program({"-ua.wad", "*.wad", "--html", page_path}, dir.path());
  ASSERT_EQ(result.status, 0);
  const std::string status = section(read_file(page_path), "status");
  // One row for each of the four textures of a.wad, `{fence` included, though it has neither a
  // copy nor a namesake elsewhere.
  EXPECT_EQ(count_of(status, "data-set=\""), 4u);
  // wall1 and wall1b: the copy in b.wad (the copy inside a.wad is no
  // place elsewhere); wall1 also its namesake WALL1 there; crate only its
  // namesake.
  EXPECT_EQ(count_of(status, "Copies: <span class=\"place\" data-archive=\"2\" data-entry=\"1\">"),
            2u);
  EXPECT_EQ(count_of(status, "Same name: <span class=\"place\" data-archive=\"2\" "
                             "data-entry=\"1\">"),
            1u);
  EXPECT_EQ(count_of(status, "Same name: <span class=\"place\" data-archive=\"2\" "
                             "data-entry=\"2\">"),
            1u);
  // The total closes the account: two copies and two namesakes are all the places there are, so a
  // place inside a.wad or one for `{fence` would make it five.
  EXPECT_EQ(count_of(status, "class=\"place\""), 4u);
  EXPECT_NE(status.find("data-status=\"3\""), std::string::npos);
}

TEST(HtmlPageRun, SetsBeyondTheLimitAreCountedAsLeftOut) {
  TempDir dir;
  TempDir out;
  std::vector<TextureSpec> textures;
  // Each round adds a pair with the same seed under two names, which makes five separate sets of
  // two, from seeds 10 to 14.
  for (int k = 0; k < 5; ++k) {
    const uint64_t seed = 10 + static_cast<uint64_t>(k);
    textures.push_back(make_texture("t" + std::to_string(k), 16, 16, seed));
    textures.push_back(make_texture("u" + std::to_string(k), 16, 16, seed));
  }
  dir.write_wad("a.wad", make_archive(textures));
  struct Case {
    std::vector<std::string> limit;
    std::size_t shown;
  };
  // Without the option all five sets fit under the default limit, and 0 lifts the limit instead of
  // hiding every set. The option is given both as two arguments and joined with an equals sign.
  for (const Case& c : {Case{{}, 5}, Case{{"--html-sets", "2"}, 2}, Case{{"--html-sets=0"}, 5}}) {
    SCOPED_TRACE(::testing::PrintToString(c.limit));
    std::vector<std::string> arguments = {"a.wad", "--html", out.file("page.html")};
    arguments.insert(arguments.end(), c.limit.begin(), c.limit.end());
    ASSERT_EQ(run_program(arguments, dir.path()).status, 0);
    const std::string identical = section(read_file(out.file("page.html")), "identical");
    EXPECT_EQ(count_of(identical, "data-set=\""), c.shown);
    // The section states the full number of sets whatever the limit, so with a limit of 2 it still
    // says 5.
    EXPECT_NE(identical.find("data-sets=\"5\""), std::string::npos);
    // Compares two truth values: the left-out attribute must be present when sets were dropped and
    // absent when all are shown.
    EXPECT_EQ(identical.find("data-left-out=\"") != std::string::npos, c.shown < 5);
  }
}

TEST(HtmlPageRun, TargetsThatAreInputsOrDirectoriesAreRefused) {
  TempDir dir;
  write_collection(dir);
  fs::create_directory(dir.file("pages"));
  // The link's text is relative and resolves from the link's own directory, so it points at the
  // b.wad beside it. Both link names end in .html, which keeps "*.wad" from reading them as
  // further archives.
  ASSERT_EQ(::symlink("b.wad", dir.file("link.html").c_str()), 0);
  ASSERT_EQ(::link(dir.file("c.wad").c_str(), dir.file("hard.html").c_str()), 0);
  const std::string plain = run_program({"*.wad", "-a"}, dir.path()).output;
  struct Case {
    const char* title;
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {"an archive read", "a.wad", "it is one of the input files"},
      {"another spelling of it", "./../" + fs::path(dir.path()).filename().string() + "/b.wad",
       "it is one of the input files"},
      {"a link to an archive read", "link.html", "it is one of the input files"},
      {"a second name of an archive read", "hard.html", "it is one of the input files"},
      {"a directory", "pages", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // run_program fails the test when any file of the directory changed.
    const RunResult result = run_program({"*.wad", "-a", "--html", c.target}, dir.path());
    EXPECT_EQ(result.status, 1);
    // A refused target costs only the page: the report on standard output is still complete,
    // although the status is 1.
    EXPECT_EQ(mask_elapsed(result.output), mask_elapsed(plain));
    // The message repeats the target as it was given on the command line, not the file it resolves
    // to.
    EXPECT_EQ(result.errors,
              "twinex: cannot write the HTML report \"" + c.target + "\": " + c.reason + "\n");
    EXPECT_TRUE(fs::is_directory(dir.file("pages")) && fs::is_empty(dir.file("pages")));
  }
}

TEST(HtmlPageRun, APageThatCannotBeWrittenWholeLeavesTheTargetAsItWas) {
  TempDir dir;
  TempDir out;
  write_collection(dir);
  const std::string target = out.file("page.html");
  write_file(target, {'o', 'l', 'd'});
  const RunResult result =
      run_program_limited({"*.wad", "-a", "-p", "--html", target}, dir.path(), 4096);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "twinex: cannot write the HTML report \"" + target +
                               "\": File too large\n");
  EXPECT_EQ(read_file(target), "old");
  std::vector<std::string> left;
  // The old text alone doesn't prove a clean failure: the listing also shows that no partly
  // written file stays beside the target.
  for (const auto& entry : fs::directory_iterator(out.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"page.html"});
}

TEST(HtmlPageRun, OnlyACompleteRunWritesAPage) {
  TempDir dir;
  TempDir out;
  write_collection(dir);
  const std::string target = out.file("page.html");
  struct Case {
    const char* title;
    std::vector<std::string> arguments;
    int status;
    bool written;
  };
  // Status and page are independent: status 3 still comes with a page, while the usage text and
  // the version end with 0 and write none.
  const Case cases[] = {
      {"duplicates found: status 3 and the page", {"*.wad", "--fail-on-dupes"}, 3, true},
      {"a listing", {"-l", "*.wad"}, 0, true},
      {"a name that names no archive", {"*.wad", "missing.wad"}, 1, false},
      {"the usage text", {"-?"}, 0, false},
      {"the version", {"--version"}, 0, false},
      {"a refused command line", {"-x", "-i", "*.wad"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Clears the page of an earlier case, so that its existence tells about this run. Removing a
    // file that isn't there is no error.
    fs::remove(target);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--html", target});
    const RunResult result = run_program(arguments, dir.path());
    EXPECT_EQ(result.status, c.status);
    // This holds for the cases with status 1 as well: nothing goes to standard error for them.
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(fs::exists(target), c.written);
  }
}

// A WAD2 archive of one 768-byte lump named `name`.
std::vector<uint8_t> palette_archive(const std::string& name, const std::vector<uint8_t>& colours) {
  std::vector<uint8_t> bytes = {'W', 'A', 'D', '2'};
  bytes.resize(kHeaderSize, 0);
  put_le32(bytes, 4, 1);
  // The directory follows the lump, so with 768 colours its offset is 12 + 768 = 780 and the whole
  // archive has 812 bytes.
  put_le32(bytes, 8, static_cast<int32_t>(kHeaderSize + colours.size()));
  bytes.insert(bytes.end(), colours.begin(), colours.end());
  // Taken after the colours are appended, since this is where the directory entry starts; all
  // field offsets below count from here.
  const std::size_t entry = bytes.size();
  bytes.resize(entry + kEntrySize, 0);
  put_le32(bytes, entry + kEntryFileOffset, static_cast<int32_t>(kHeaderSize));
  put_le32(bytes, entry + kEntryDiskSize, static_cast<int32_t>(colours.size()));
  put_le32(bytes, entry + kEntryDataSize, static_cast<int32_t>(colours.size()));
  bytes[entry + kEntryType] = '@';
  // The copy has no bounds check, so the name must be shorter than the entry's 16-byte name field.
  // The zeros from the resize above then terminate it.
  std::copy(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry + kEntryName));
  return bytes;
}

TEST(HtmlPageRun, PaletteFilesAreReadBeforeAnyArchive) {
  TempDir dir;
  TempDir out;
  // The palettes need their own directory: inverted.wad and other.wad would otherwise match
  // "*.wad" and be read as archives of the collection.
  TempDir palettes;
  write_collection(dir);
  const std::string target = out.file("page.html");
  const std::string standard_bytes = read_file(TWINEX_PALETTE_FILE);
  const std::vector<uint8_t> standard(standard_bytes.begin(), standard_bytes.end());
  std::vector<uint8_t> inverted = standard;
  for (uint8_t& byte : inverted) byte = static_cast<uint8_t>(255 - byte);
  palettes.write_bytes("standard.lmp", standard);
  palettes.write_bytes("inverted.lmp", inverted);
  // The lump name is in capitals while the refusal below speaks of "palette", so this also covers
  // a lookup that ignores case.
  palettes.write_bytes("inverted.wad", palette_archive("PALETTE", inverted));
  // One byte short of the 768 that a palette of 256 colours with three bytes each takes.
  palettes.write_bytes("short.lmp", std::vector<uint8_t>(767, 0));
  // Size and type are the same as in inverted.wad, so only the lump's name can be the reason for
  // the refusal.
  palettes.write_bytes("other.wad", palette_archive("colormap", inverted));

  auto page_with = [&](const std::string& palette) {
    std::vector<std::string> arguments = {"*.wad", "--html", target};
    if (!palette.empty()) arguments.insert(arguments.end(), {"--palette", palettes.file(palette)});
    const RunResult result = run_program(arguments, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    // The options line names the palette file: the rest must agree.
    const std::string page = read_file(target);
    // Cuts out the text from the options marker up to its closing tag. If the marker were missing,
    // the second substr would throw and so fail the test.
    const std::size_t options = page.find("<p>Options: ");
    return page.substr(0, options) + page.substr(page.find("</p>", options));
  };
  const std::string built_in = page_with("");
  const std::string inverted_page = page_with("inverted.lmp");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole pages.
  EXPECT_TRUE(page_with("standard.lmp") == built_in);
  // Guards the equalities around it: if the page ignored the palette, both would hold without
  // proving anything.
  EXPECT_TRUE(inverted_page != built_in);
  EXPECT_TRUE(page_with("inverted.wad") == inverted_page);

  struct Refusal {
    std::string file;
    std::string reason;
  };
  const Refusal refusals[] = {
      {"short.lmp", "not a 768-byte palette nor a WAD2 archive"},
      {"other.wad", "the WAD2 archive holds no \"palette\" lump"},
      {"missing.lmp", "cannot open the palette file"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.file);
    // page_with left a page at the target, which would make the check for its absence fail.
    fs::remove(target);
    const std::string path = palettes.file(refusal.file);
    // Without --html too: the palette is read whenever it is given.
    for (const bool page : {true, false}) {
      std::vector<std::string> arguments = {"*.wad", "-a", "--palette", path};
      if (page) arguments.insert(arguments.end(), {"--html", target});
      const RunResult result = run_program(arguments, dir.path());
      EXPECT_EQ(result.status, 1);
      // Nothing but the banner is printed, which shows that the run stops before it reports on any
      // archive.
      EXPECT_EQ(result.output, banner());
      EXPECT_EQ(result.errors,
                "twinex: cannot use the palette \"" + path + "\": " + refusal.reason + "\n");
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

}  // namespace
}  // namespace twinex::testing
