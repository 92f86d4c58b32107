#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code-point steps through UTF-8, shared by the text facilities and the
// readers of string tables and property lists in this folder.
namespace pelmot::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of UTF-8 decoding: the code point and the number of bytes it
// took. For an ill-formed sequence `valid` is false, `code` is U+FFFD and
// `length` covers its maximal subpart (the longest prefix that could still
// have begun a well-formed sequence, at least one byte).
struct Utf8Step {
  char32_t code = kReplacementCharacter;
  std::size_t length = 1;
  bool valid = false;
};

// The step at byte `at`, which must be inside `bytes`.
Utf8Step decodeUtf8At(std::string_view bytes, std::size_t at);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& out, char32_t c);

}  // namespace pelmot::platform
