// Number forms, lower-casing, the clock formula and the console's writes.
#include <gtest/gtest.h>

#include "console/console.h"
#include "platform/clock.h"
#include "run/summary.h"

namespace twinex {
namespace {

// The width is a minimum: 0 in width 8 gets seven spaces, while a ten-digit number in width 9 is
// kept whole. A width of zero or less adds nothing, and 2^40 shows that values are not cut to 32
// bits.
TEST(NumberFormats, PaddedAndDecimal) {
  struct Case {
    uint64_t value;
    int width;
    const char* expected;
  };
  const Case cases[] = {
      {0, 8, "       0"},
      {1073720970, 9, "1073720970"},
      {0xFFFFFFFFu, 10, "4294967295"},
      {0xFFFFFFFFu, 1, "4294967295"},
      {42, 0, "42"},
      {42, -5, "42"},
      {7, 3, "  7"},
      {uint64_t{1} << 40, 9, "1099511627776"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_padded(c.value, c.width), c.expected);
  }
  EXPECT_EQ(format_decimal(0), "0");
  EXPECT_EQ(format_decimal(7), "7");
  // The conversion wraps modulo 2^32, so -1 becomes 2^32 - 1.
  EXPECT_EQ(as_unsigned32(-1), 4294967295u);
}

// "@" and "[" stand right beside A and Z, "`" and "{" beside a and z, so a range one too wide
// would show. The byte 0xC4 must stay as it is, whatever letter a locale sees in it.
TEST(LowercaseAscii, OnlyAToZChange) {
  EXPECT_EQ(lowercased("WALL_B2"), "wall_b2");
  EXPECT_EQ(lowercased("abc-09_+*"), "abc-09_+*");
  EXPECT_EQ(lowercased("\xC4X\xC4"), "\xC4x\xC4");
  EXPECT_EQ(lowercased("@[`{"), "@[`{");
  EXPECT_EQ(lowercased(""), "");
}

// Hundredths are cut to tenths, not rounded: 13:05:42.37 is 47142 seconds, so 471420 tenths plus
// 3, and 9 hundredths give 0.
TEST(Clock, TenthsSinceMidnight) {
  EXPECT_EQ(clock_tenths(13, 5, 42, 37), 471423);
  EXPECT_EQ(clock_tenths(23, 59, 59, 99), 863999);
  EXPECT_EQ(clock_tenths(0, 0, 0, 0), 0);
  EXPECT_EQ(clock_tenths(0, 0, 0, 9), 0);
  EXPECT_EQ(clock_tenths(0, 0, 0, 90), 9);
}

// An end before the start means midnight has passed, so a day of 864000 tenths is added: 10 -
// 863990 + 864000 = 20.
TEST(Summary, ElapsedAcrossMidnightAndWastedBytes) {
  EXPECT_EQ(elapsed_tenths(100, 1334), 1234);
  EXPECT_EQ(elapsed_tenths(863990, 10), 20);
  // Readings that are no times of day never overflow or go negative.
  EXPECT_EQ(elapsed_tenths(1, INT32_MIN), 0);
  EXPECT_EQ(elapsed_tenths(INT32_MIN, INT32_MAX), 0);
  // The division by four comes before the multiplication by five: 7 / 4 is 1, giving 5, where 7 *
  // 5 / 4 would give 8. The last case needs a result wider than 32 bits.
  EXPECT_EQ(wasted_bytes_estimate(7), 5u);
  EXPECT_EQ(wasted_bytes_estimate(4096), 5120u);
  EXPECT_EQ(wasted_bytes_estimate(uint64_t{1} << 33), (uint64_t{1} << 31) * 5);
}

TEST(Console, NamesAreSanitisedOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    std::string captured;
    {
      Console console({1, &captured, terminal});
      console.write("a\r\n");
      // The length is given because the name holds a zero byte, at which a plain literal would
      // end. On a terminal the escape, 0x7F and the zero byte each become one "?".
      console.write_name(std::string("x\x1b[2J\x7f\0y", 8));
      console.write_name_field("ab", 4);
      console.write_number(-12);
      // A line in pieces: only its names are sanitised, and a silent
      // console drops it whole.
      console.write_pieces({{" \x01"}, {std::string_view("n\x1b\0", 3), true}, {"\r\n"}});
      console.set_silent(true);
      console.write_pieces({{"dropped"}, {"name", true}});
      console.set_silent(false);
      // The same line gathered behind other text, to be written later.
      std::string gathered = "=";
      console.append_pieces(gathered,
                            {{" \x01"}, {std::string_view("n\x1b\0", 3), true}, {"\r\n"}});
      // `write` leaves control bytes alone, so the names must already have been sanitised when
      // they were gathered.
      console.write(gathered);
      console.flush();
    }
    const std::string expected_name =
        terminal ? std::string("x?[2J??y") : std::string("x\x1b[2J\x7f\0y", 8);
    const std::string expected_piece = terminal ? std::string("n??") : std::string("n\x1b\0", 3);
    // The line appears twice, directly and behind "=", and its \x01 stays even on a terminal
    // because it is text, not a name.
    EXPECT_EQ(captured, "a\r\n" + expected_name + "ab  -12 \x01" + expected_piece + "\r\n= \x01" +
                            expected_piece + "\r\n");
  }
}

// The tab in the name becomes "?" while the line ends in the text survive, so each part must keep
// its kind until it is written.
TEST(Console, MessagesKeepTextAndNamesApart) {
  std::string captured;
  Console console({1, &captured, true});
  console.write_message(Message("Error\r\n").name("a\tb").text(" n.").number(12).text("\r\n"));
  console.flush();
  EXPECT_EQ(captured, "Error\r\na?b n.12\r\n");
}

}  // namespace
}  // namespace twinex
