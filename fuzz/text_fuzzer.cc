// The text facilities on any bytes, each checked against what it promises
// and against the others: UTF-8 decoding, trimming, percent-coding, number
// parsing, canonical equality and grapheme counting.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace {

namespace text = pelmot::platform;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// The bytes that may stand for themselves in encoded text. Bytes above 0x7F fall outside every
// range whether char is signed or not, so they have to be escaped.
bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// The code points of valid UTF-8.
std::vector<char32_t> codePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  // Needs valid UTF-8: a malformed sequence fails the check rather than being skipped. Each step
  // moves on by the length of the code point just read.
  for (std::size_t at = 0; at < utf8.size();) {
    const text::Utf8Step step = text::decodeUtf8At(utf8, at);
    FUZZ_CHECK(step.valid);
    out.push_back(step.code);
    at += step.length;
  }
  return out;
}

void checkDecoding(std::string_view bytes, const std::string& decoded) {
  FUZZ_CHECK(text::isValidUtf8(decoded));
  FUZZ_CHECK(text::decodeUtf8(decoded) == decoded);
  // Holds both ways: valid input comes back unchanged, and malformed input must come back
  // different.
  FUZZ_CHECK(text::isValidUtf8(bytes) == (decoded == bytes));
}

void checkTrimming(const std::string& decoded) {
  const std::string trimmed = text::trimmed(decoded);
  FUZZ_CHECK(text::trimmed(trimmed) == trimmed);
  // Trimming may only cut at the ends, so the result is one unbroken piece of the input. Text of
  // nothing but white space trims to the empty string, which is found at 0 and has no ends to test
  // below.
  FUZZ_CHECK(decoded.find(trimmed) != std::string::npos);
  const std::vector<char32_t> points = codePoints(trimmed);
  if (!points.empty()) {
    FUZZ_CHECK(!text::isWhiteSpaceOrNewline(points.front()));
    FUZZ_CHECK(!text::isWhiteSpaceOrNewline(points.back()));
  }
}

void checkPercentCoding(std::string_view bytes, const std::string& decoded) {
  const std::string encoded = text::addingPercentEncoding(decoded);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      // An escape needs two more bytes: "%41" passes with 0 + 2 < 3, while "%4" fails.
      FUZZ_CHECK(i + 2 < encoded.size() && isHex(encoded[i + 1]) &&
                 isHex(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(isUnreserved(encoded[i]));
    }
  }
  FUZZ_CHECK(text::removingPercentEncoding(encoded) == decoded);

  // The raw bytes go in here, not the decoded text, so broken escapes and malformed UTF-8 reach
  // the decoder too.
  const std::optional<std::string> removed =
      text::removingPercentEncoding(bytes);
  bool wellFormed = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') continue;
    // In "a%2" the sign is at 1 and 1 + 2 reaches the size 3, so the escape is cut short.
    if (i + 2 >= bytes.size() || !isHex(bytes[i + 1]) || !isHex(bytes[i + 2])) {
      wellFormed = false;
      break;
    }
    i += 2;
  }
  // Checked in this direction only: "%FF" is well formed but stands for a byte that is not UTF-8,
  // so a refusal there is no failure.
  if (!wellFormed) FUZZ_CHECK(!removed);
  if (removed) {
    FUZZ_CHECK(text::isValidUtf8(*removed));
    FUZZ_CHECK(removed->size() <= bytes.size());
  }
}

void checkNumbers(std::string_view bytes) {
  const std::optional<std::int64_t> wide = text::parseInt64(bytes);
  const std::optional<std::int32_t> narrow = text::parseInt32(bytes);
  if (narrow) FUZZ_CHECK(wide && *wide == *narrow);
  if (wide) {
    FUZZ_CHECK(text::parseInt64(std::to_string(*wide)) == wide);
    const bool fits = *wide >= std::numeric_limits<std::int32_t>::min() &&
                      *wide <= std::numeric_limits<std::int32_t>::max();
    // Both readers must agree on the range: 2147483647 reads as either width, 2147483648 only as
    // 64 bits.
    FUZZ_CHECK(narrow.has_value() == fits);
    // Digits are a number to the floating-point reader too, and both round
    // the same integer to the nearest double.
    const std::optional<double> real = text::parseDouble(bytes);
    // Past 2^53 both sides round: 9007199254740993 becomes 9007199254740992 by either way.
    FUZZ_CHECK(real && *real == static_cast<double>(*wide));
  }
  if (const std::optional<double> real = text::parseDouble(bytes)) {
    // NaN is unequal even to itself, so the comparison below would fail on it.
    if (std::isfinite(*real)) {
      char shortest[40];
      // Seventeen significant digits identify any finite double, so reading them back gives
      // exactly the same value. The longest such text, with sign, point and exponent, is 24
      // characters and fits the buffer.
      std::snprintf(shortest, sizeof shortest, "%.17g", *real);
      FUZZ_CHECK(text::parseDouble(shortest) == *real);
    }
  }
}

void checkCanonical(const std::string& decoded) {
  const std::string canonical = text::canonical(decoded);
  FUZZ_CHECK(text::isValidUtf8(canonical));
  // A canonical form is its own canonical form; otherwise comparing two forms would depend on how
  // often each was converted.
  FUZZ_CHECK(text::canonical(canonical) == canonical);
  FUZZ_CHECK(text::canonicallyEqual(decoded, decoded));
  FUZZ_CHECK(text::canonicallyEqual(decoded, canonical));
}

void checkCharacters(const std::string& decoded) {
  const std::vector<std::size_t> bounds = text::characterBoundaries(decoded);
  FUZZ_CHECK(!bounds.empty() && bounds.front() == 0 &&
             bounds.back() == decoded.size());
  // Boundaries include both ends, so n characters have n + 1 of them. Empty text has the single
  // boundary 0 and counts no characters.
  FUZZ_CHECK(text::characterCount(decoded) == bounds.size() - 1);
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    // Strict growth rules out empty characters and repeated boundaries.
    FUZZ_CHECK(bounds[i - 1] < bounds[i]);
    // Characters start where code points start.
    FUZZ_CHECK(bounds[i] == decoded.size() ||
               (static_cast<unsigned char>(decoded[bounds[i]]) & 0xC0) != 0x80);
  }
  // A character holds at least one code point and may hold more: "e" followed by U+0301 is two
  // code points but one character.
  FUZZ_CHECK(bounds.size() - 1 <= codePoints(decoded).size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = text::decodeUtf8(bytes);
  checkDecoding(bytes, decoded);
  checkTrimming(decoded);
  checkPercentCoding(bytes, decoded);
  checkNumbers(bytes);
  checkCanonical(decoded);
  checkCharacters(decoded);

  // Two texts, split at the first NUL: equality is symmetric, and for valid
  // UTF-8 it is equality of the canonical forms.
  const std::size_t cut = bytes.find('\0');
  if (cut != std::string_view::npos) {
    // The NUL belongs to neither part, and any later NUL stays in the second. Either part may be
    // empty.
    const std::string_view a = bytes.substr(0, cut);
    const std::string_view b = bytes.substr(cut + 1);
    const bool equal = text::canonicallyEqual(a, b);
    FUZZ_CHECK(equal == text::canonicallyEqual(b, a));
    if (text::isValidUtf8(a) && text::isValidUtf8(b)) {
      FUZZ_CHECK(equal == (text::canonical(a) == text::canonical(b)));
    } else {
      // With malformed UTF-8 on either side, only identical bytes count as equal.
      FUZZ_CHECK(equal == (a == b));
    }
  }
  return 0;
}
