// Text pieces of the HTML report: base64, escaping of hostile names, and
// the SHA-256 digests behind the page's Content-Security-Policy.
#include <gtest/gtest.h>

#include <string>

#include "report/html_text.h"

namespace twinex {
namespace {

std::string hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

TEST(HtmlText, Base64) {
  struct Case {
    std::string bytes;
    const char* encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},  // the last two digits, and a zero byte
      {"\xFB\xEF", "++8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64(c.bytes), c.encoded);
  }
  std::string out = "data:";
  append_base64(out, "foo");
  EXPECT_EQ(out, "data:Zm9v");
}

TEST(HtmlText, HostileNamesBecomeText) {
  struct Case {
    std::string name;
    const char* escaped;
  };
  const Case cases[] = {
      {"wall_1+0", "wall_1+0"},
      {"<script>x()", "&lt;script&gt;x()"},
      {"<img src=x>", "&lt;img src=x&gt;"},
      {"\" onerror=\"a()", "&quot; onerror=&quot;a()"},
      {"' onload='a()", "&#39; onload=&#39;a()"},
      {"&amp;&#60;", "&amp;amp;&amp;#60;"},
      {"</style><b>", "&lt;/style&gt;&lt;b&gt;"},
      {std::string("a\0b", 3), "a?b"},
      {"\x01\t\n\r\x1b[2J\x1f\x7f", "???" "?" "?[2J??"},
      {" ~", " ~"},
      // Latin-1 characters as UTF-8, C1 controls included.
      {"\x80\x9f\xa0\xe9\xff", "\xc2\x80\xc2\x9f\xc2\xa0\xc3\xa9\xc3\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(html_escaped(c.name), c.escaped);
  }
}

// Whatever the byte, what comes out is markup-free, well-formed UTF-8 text:
// no raw quote, angle bracket or control byte, and "&" only as a reference.
TEST(HtmlText, NoByteEscapesEscaping) {
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    const std::string out = html_escaped(std::string(1, static_cast<char>(value)));
    ASSERT_FALSE(out.empty());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto byte = static_cast<uint8_t>(out[k]);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F && byte != '<' && byte != '>' && byte != '"' &&
                  byte != '\'');
      if (byte == '&') {
        EXPECT_EQ(out.back(), ';');
      }
    }
    if (value >= 0x80) {
      ASSERT_EQ(out.size(), 2u);
      const auto lead = static_cast<uint8_t>(out[0]);
      const auto trail = static_cast<uint8_t>(out[1]);
      EXPECT_EQ(((lead & 0x1F) << 6) | (trail & 0x3F), value);
      EXPECT_EQ(lead & 0xE0, 0xC0);
      EXPECT_EQ(trail & 0xC0, 0x80);
    }
  }
}

TEST(HtmlText, Sha256KnownDigests) {
  struct Case {
    std::string bytes;
    const char* digest;
  };
  // Lengths 55, 56 and 64 put the length field in the first block, make a
  // second padding block, and fill a block exactly.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(hex(sha256(c.bytes)), c.digest);
  }
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace twinex
