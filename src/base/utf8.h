#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sandbox {

// One decoded character: its code point and the number of bytes it takes. A length of 0 means
// the bytes at that position are not valid UTF-8 (bad lead or continuation byte, truncated,
// overlong, surrogate or beyond U+10FFFF).
struct Utf8Rune {
  char32_t value = 0;
  std::size_t length = 0;
};

// Decodes the character that starts at text[at], which must be a byte of 0x80 or above.
Utf8Rune decodeUtf8(std::string_view text, std::size_t at);

// The position of the first byte that does not start a valid UTF-8 character, or npos when
// the whole text is valid UTF-8.
std::size_t firstInvalidUtf8(std::string_view text);

// The text with every byte that does not start a valid UTF-8 character replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace sandbox
