#include "platform/text.h"

#include <locale.h>
#include <stdlib.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/utf8.h"

namespace pelmot::platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Int>
std::optional<Int> parseInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!isAsciiDigit(c)) return std::nullopt;
  }
  // from_chars takes the "-" itself but not a "+", so only a plus is cut.
  std::string_view number = text.front() == '+' ? digits : text;
  Int value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The C locale as an object, so that number parsing never depends on the
// locale the process has set. Made once; shared read-only by every thread.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

// Written by hand because utf8proc_iterate reports an error without saying
// how many bytes the ill-formed subpart spans, which the one-replacement-per-
// maximal-subpart rule needs.
Utf8Step decodeUtf8At(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
  };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Utf8Step{lead, 1, true};

  std::size_t need = 0;
  char32_t code = 0;
  // The allowed range of the second byte narrows for some leads so that
  // overlong forms, surrogates and values above U+10FFFF are rejected as
  // early as possible.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return Utf8Step{kReplacementCharacter, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = at + length;
    if (i >= bytes.size())
      return Utf8Step{kReplacementCharacter, length, false};
    const unsigned char next = byte(i);
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    if (next < lo || next > hi)
      return Utf8Step{kReplacementCharacter, length, false};
    code = (code << 6) | (next & 0x3F);
    ++length;
  }
  return Utf8Step{code, length, true};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decodeUtf8At(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    at += step.length;
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decodeUtf8At(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

bool isWhiteSpaceOrNewline(char32_t c) {
  if (c == 0x09 || c == 0x20) return true;
  if (c >= 0x0A && c <= 0x0D) return true;
  if (c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  if (c > 0x10FFFF) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) ==
         UTF8PROC_CATEGORY_ZS;
}

std::string trimmed(std::string_view text) {
  // Ill-formed bytes, should any slip in, count as content and stay.
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decodeUtf8At(text, at);
    if (!step.valid || !isWhiteSpaceOrNewline(step.code)) {
      if (first == text.size()) first = at;
      last = at + step.length;
    }
    at += step.length;
  }
  if (first >= last) return std::string();
  return std::string(text.substr(first, last - first));
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string addingPercentEncoding(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::optional<std::int32_t> parseInt32(std::string_view text) {
  return parseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  return parseInteger<std::int64_t>(text);
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod would skip these; a word that starts with one is not a number.
  const char lead = text.front();
  if (lead == ' ' || (lead >= '\t' && lead <= '\r')) return std::nullopt;
  const locale_t locale = cLocale();
  if (locale == locale_t{}) return std::nullopt;
  // strtod_l needs a terminated string; an embedded NUL ends the number
  // early, and the word then fails the whole-word test below.
  const std::string word(text);
  char* end = nullptr;
  const double value = strtod_l(word.c_str(), &end, locale);
  if (end != word.c_str() + word.size()) return std::nullopt;
  return value;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // The NFC form of valid text is valid, and ill-formed text is left as it
  // is, so ill-formed text can only equal its own bytes, tested above.
  return canonical(a) == canonical(b);
}

std::string canonical(std::string_view text) {
  // Labels are mostly ASCII, which is its own NFC form.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  if (ascii || !isValidUtf8(text)) return std::string(text);
  utf8proc_uint8_t* mapped = nullptr;
  // With an explicit length (no NULLTERM) embedded NUL characters are kept.
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(mapped);
  if (length < 0 || mapped == nullptr) return std::string(text);
  return std::string(reinterpret_cast<const char*>(mapped),
                     static_cast<std::size_t>(length));
}

namespace {

// Printable ASCII: two of these in a row are always two characters.
bool plainAscii(utf8proc_int32_t code) { return code >= 0x20 && code < 0x7F; }

// Calls `atBoundary` with the byte offset of every boundary between two
// user-perceived characters inside `text` (not its two ends).
//
// Two shortcuts keep long texts (a password, or the bullets that mask one)
// cheap without changing any answer: between two printable ASCII characters
// there is always a boundary, after which the library allows its state to
// start afresh; and the answer for a pair of code points is a function of
// the pair and the state alone, so the same pair in the same state as the
// step before is answered as it was.
template <typename AtBoundary>
void eachInnerBoundary(std::string_view text, AtBoundary atBoundary) {
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  struct Asked {
    utf8proc_int32_t first = -1, second = -1, stateBefore = 0, stateAfter = 0;
    bool boundary = false;
  } last;
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decodeUtf8At(text, at);
    const auto code = static_cast<utf8proc_int32_t>(step.code);
    if (previous >= 0) {
      bool boundary = true;
      if (plainAscii(previous) && plainAscii(code)) {
        state = 0;
      } else if (previous == last.first && code == last.second &&
                 state == last.stateBefore) {
        boundary = last.boundary;
        state = last.stateAfter;
      } else {
        last.first = previous;
        last.second = code;
        last.stateBefore = state;
        boundary = utf8proc_grapheme_break_stateful(previous, code, &state);
        last.stateAfter = state;
        last.boundary = boundary;
      }
      if (boundary) atBoundary(at);
    }
    previous = code;
    at += step.length;
  }
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  // Counted rather than listed: a long text is counted without a list as
  // long as itself.
  if (text.empty()) return 0;
  std::size_t count = 1;
  eachInnerBoundary(text, [&](std::size_t) { ++count; });
  return count;
}

std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  eachInnerBoundary(text, [&](std::size_t at) { boundaries.push_back(at); });
  if (!text.empty()) boundaries.push_back(text.size());
  return boundaries;
}

std::string maskedText(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), kEllipsis);
    at += kEllipsis.size();
  }
  return text;
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace pelmot::platform
