// Text pieces of the HTML report: base64 for data: URIs, escaping of
// arbitrary bytes for HTML text and attribute values, and SHA-256 for the
// hashes of the page's own style and script in its Content-Security-Policy.
//
// Names come from files anyone can make, so escaping treats every byte: the
// five markup characters become references, control bytes are shown as "?"
// as on a terminal, and bytes 0x80-0xFF are taken as Latin-1 and written as
// UTF-8, so a name can neither add markup nor break the page's encoding.
#ifndef TWINEX_REPORT_HTML_TEXT_H_
#define TWINEX_REPORT_HTML_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace twinex {

// Appends the standard base64 form of `bytes` (with "=" padding).
void append_base64(std::string& out, std::string_view bytes);
std::string base64(std::string_view bytes);

// Appends `bytes` escaped for HTML text and for attribute values in double
// or single quotes: & < > " ' as references, 0x00-0x1F and 0x7F as "?",
// 0x80-0xFF as the UTF-8 form of the Latin-1 character of that value.
void append_html_escaped(std::string& out, std::string_view bytes);
std::string html_escaped(std::string_view bytes);

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of `bytes`.
Sha256Digest sha256(std::string_view bytes);

// A Content-Security-Policy source for `bytes`: 'sha256-' base64 digest '.
std::string csp_hash_source(std::string_view bytes);

}  // namespace twinex

#endif  // TWINEX_REPORT_HTML_TEXT_H_
