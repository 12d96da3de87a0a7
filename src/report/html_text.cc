/*
 * Turns raw bytes into text that can stand in an HTML page: base64, escaped text, and the quoted
 * hash by which a Content-Security-Policy admits an inline style or script. The base64 and
 * escaping routines append to the caller's string, and thin wrappers return a fresh one instead.
 * Hashing feeds the input through SHA-256 in 64-byte blocks, pads the remainder in a local buffer,
 * and hands the digest to the base64 encoder. Nothing is kept between calls.
 */
#include "report/html_text.h"

namespace twinex {
namespace {

constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// `bits` must be 1 to 31, since 0 would shift left by the full width, which is undefined; the
// callers here pass constants from 2 to 25.
constexpr uint32_t rotate_right(uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

// Reads exactly 64 bytes and continues from the state the previous block left, so blocks must come
// in message order.
void sha256_block(uint32_t state[8], const uint8_t* block) {
  uint32_t w[64];
  for (int k = 0; k < 16; ++k) {
    // Building words byte by byte gives big-endian order on any host.
    w[k] = (uint32_t{block[4 * k]} << 24) | (uint32_t{block[4 * k + 1]} << 16) |
           (uint32_t{block[4 * k + 2]} << 8) | uint32_t{block[4 * k + 3]};
  }
  for (int k = 16; k < 64; ++k) {
    const uint32_t s0 = rotate_right(w[k - 15], 7) ^ rotate_right(w[k - 15], 18) ^ (w[k - 15] >> 3);
    const uint32_t s1 = rotate_right(w[k - 2], 17) ^ rotate_right(w[k - 2], 19) ^ (w[k - 2] >> 10);
    w[k] = w[k - 16] + s0 + w[k - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int k = 0; k < 64; ++k) {
    const uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    const uint32_t choice = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choice + kSha256RoundConstants[k] + w[k];
    const uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    // Moving from h up to a reads each variable before it is overwritten; t1 and t2 already hold
    // what was needed of the old values.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  // Divides before multiplying, so a started group counts as whole: 4 bytes give 6 / 3 * 4 = 8
  // characters.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    // Without the uint8_t casts, a signed char of 0x80 or more would spread one bits over its
    // neighbours.
    const uint32_t group = (uint32_t{static_cast<uint8_t>(bytes[k])} << 16) |
                           (uint32_t{static_cast<uint8_t>(bytes[k + 1])} << 8) |
                           uint32_t{static_cast<uint8_t>(bytes[k + 2])};
    out.push_back(kBase64Digits[group >> 18]);
    out.push_back(kBase64Digits[(group >> 12) & 63]);
    out.push_back(kBase64Digits[(group >> 6) & 63]);
    out.push_back(kBase64Digits[group & 63]);
  }
  const std::size_t rest = bytes.size() - k;
  if (rest == 0) return;
  // Leftover bytes fill the group from the top: "M" (0x4D) gives 0x4D0000, digits 19 and 16, hence
  // "TQ==".
  uint32_t group = uint32_t{static_cast<uint8_t>(bytes[k])} << 16;
  if (rest == 2) group |= uint32_t{static_cast<uint8_t>(bytes[k + 1])} << 8;
  out.push_back(kBase64Digits[group >> 18]);
  out.push_back(kBase64Digits[(group >> 12) & 63]);
  out.push_back(rest == 2 ? kBase64Digits[(group >> 6) & 63] : '=');
  out.push_back('=');
}

std::string base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

// One pass, so the ampersands it writes are not escaped again. Bytes from 0x80 up are taken as
// Latin-1, 0xE9 becoming C3 A9; UTF-8 input would be encoded twice.
void append_html_escaped(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Tabs and line breaks are replaced too.
        if (byte < 0x20 || byte == 0x7F) {
          out.push_back('?');
        } else if (byte >= 0x80) {
          // Raw UTF-8 rather than a numeric reference: HTML maps &#128; to
          // &#159; onto other characters.
          out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
          out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        } else {
          out.push_back(c);
        }
    }
  }
}

std::string html_escaped(std::string_view bytes) {
  std::string out;
  append_html_escaped(out, bytes);
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t k = 0;
  for (; k + 64 <= bytes.size(); k += 64) sha256_block(state, data + k);

  // The last bytes, a 1 bit, zeros, and the length in bits (big-endian) in
  // one or two final blocks.
  uint8_t tail[128] = {};
  const std::size_t rest = bytes.size() - k;
  for (std::size_t j = 0; j < rest; ++j) tail[j] = data[k + j];
  tail[rest] = 0x80;
  // The 0x80 marker and the length need nine bytes, so 55 left over fit one block and 56 need two.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const uint64_t bit_length = static_cast<uint64_t>(bytes.size()) * 8;
  for (int j = 0; j < 8; ++j) {
    // The lowest byte goes last, ending the final block.
    tail[tail_size - 1 - static_cast<std::size_t>(j)] = static_cast<uint8_t>(bit_length >> (8 * j));
  }
  sha256_block(state, tail);
  if (tail_size == 128) sha256_block(state, tail + 64);

  Sha256Digest digest{};
  for (std::size_t j = 0; j < 8; ++j) {
    for (std::size_t b = 0; b < 4; ++b) {
      digest[4 * j + b] = static_cast<uint8_t>(state[j] >> (24 - 8 * b));
    }
  }
  return digest;
}

// The single quotes belong to the policy syntax. `bytes` must match the element's content exactly,
// or the browser's own hash will differ and the element is blocked.
std::string csp_hash_source(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  std::string source = "'sha256-";
  append_base64(source,
                std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  source.push_back('\'');
  return source;
}

}  // namespace twinex
