// Letter case of names: A to Z folded to a to z, every other byte as it is.
// Archive and texture names are compared in this form wherever letter case
// does not count, on disk and in the catalogue alike.
#ifndef TWINEX_PLATFORM_ASCII_H_
#define TWINEX_PLATFORM_ASCII_H_

namespace twinex {

inline char fold_letter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace twinex

#endif  // TWINEX_PLATFORM_ASCII_H_
