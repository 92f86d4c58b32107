// A reader for the text form of string tables, written by hand: libplist,
// the property-list library at hand, reads the XML form but not this one,
// and no packaged library reads "key" = "value"; tables.

#include "platform/strings_table.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;

// Depth counts from 1 for the outermost dictionary, and dictionaries and arrays share the count.
// Each level is a further recursive call, so the limit bounds how much of the thread's stack a
// file can use: a container opened inside level 64 would be level 65 and is refused.
constexpr int kMaxDepth = 64;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code points of UTF-16 bytes (after the byte-order mark); absent for an
// odd length or an unpaired surrogate.
std::optional<std::u32string> fromUtf16(std::string_view bytes,
                                        bool bigEndian) {
  // With an even length, any index the loop reaches has its second byte too, so `unit` needs no
  // bounds check of its own.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  out.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (isHighSurrogate(u)) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (!isLowSurrogate(low)) return std::nullopt;
      // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600. The extra step of `i` then passes over the low half.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (isLowSurrogate(u)) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// The code points of UTF-8 text; absent when it is not well-formed.
std::optional<std::u32string> fromUtf8(std::string_view bytes) {
  std::u32string out;
  // An upper bound, as each code point takes at least one byte.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decodeUtf8At(bytes, at);
    if (!step.valid) return std::nullopt;
    out.push_back(step.code);
    at += step.length;
  }
  return out;
}

// Characters of an unquoted string, as the classic format allows them.
bool isUnquotedCharacter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '+' ||
         c == '/' || c == ':' || c == '.' || c == '-';
}

// Gives -1 for anything but a hexadecimal digit; callers use the sign as the digit test.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// A recursive-descent parser over decoded code points, good for one call of `table`. The methods
// share the cursor `at_`; one that returns nothing has already recorded its reason through `fail`,
// so callers just pass the empty result up and `table` turns it into an Error. It keeps only a
// view, so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::u32string_view text) : text_(text) {}

  // A leading brace selects the braced form, after which only space and comments may follow.
  // Otherwise the whole text is read as entries up to its end, so an empty text gives an empty
  // object.
  Result<json> table() {
    if (!skipSpace()) return failure();
    std::optional<json> result;
    if (peek() == '{') {
      ++at_;
      result = dictionary('}', 1);
      if (result && !skipSpace()) result.reset();
      if (result && !atEnd()) {
        fail("unexpected text after the dictionary");
        result.reset();
      }
    } else {
      result = dictionary(0, 1);
    }
    if (!result) return failure();
    return std::move(*result);
  }

 private:
  bool atEnd() const { return at_ >= text_.size(); }
  // Gives 0 at the end of the text, which matches no token. A NUL character in the text looks the
  // same, so the end itself is tested with `atEnd`.
  char32_t peek() const { return atEnd() ? 0 : text_[at_]; }

  // Keeps the first message and the cursor as it stood then; later calls change nothing. A caller
  // that wants another position reported moves `at_` before calling.
  void fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
      errorAt_ = at_;
    }
  }

  Error failure() const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < errorAt_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') ++line;
    }
    return Error{error_ + " on line " + std::to_string(line)};
  }

  // Skips white space and comments; false on an unterminated comment.
  bool skipSpace() {
    while (!atEnd()) {
      const char32_t c = text_[at_];
      if (isWhiteSpaceOrNewline(c) || c == 0xFEFF) {
        ++at_;
      } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
        while (!atEnd() && text_[at_] != '\n' && text_[at_] != '\r' &&
               text_[at_] != 0x2028 && text_[at_] != 0x2029) {
          ++at_;
        }
      } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
        const std::size_t start = at_;
        at_ += 2;
        while (at_ + 1 < text_.size() &&
               !(text_[at_] == '*' && text_[at_ + 1] == '/')) {
          ++at_;
        }
        if (at_ + 1 >= text_.size()) {
          // Back to the opening mark, so that the error names the line where the comment starts
          // and not the last line of the text.
          at_ = start;
          fail("unterminated comment");
          return false;
        }
        at_ += 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Entries up to `close`, or to the end of the text when `close` is 0. The
  // opening brace, if any, has been consumed.
  std::optional<json> dictionary(char32_t close, int depth) {
    if (depth > kMaxDepth) {
      fail("nested too deeply");
      return std::nullopt;
    }
    json entries = json::object();
    while (true) {
      if (!skipSpace()) return std::nullopt;
      // This comes before the end-of-text fault below, because without a closing brace the end of
      // the text is the normal way out.
      if (close == 0 ? atEnd() : peek() == close) break;
      if (atEnd()) {
        fail("unterminated dictionary");
        return std::nullopt;
      }
      std::optional<std::string> key = string();
      if (!key) return std::nullopt;
      if (!skipSpace()) return std::nullopt;
      json value;
      if (peek() == '=') {
        ++at_;
        if (!skipSpace()) return std::nullopt;
        // `this->` is needed because the local `value` hides the method.
        std::optional<json> parsed = this->value(depth);
        if (!parsed) return std::nullopt;
        value = std::move(*parsed);
        if (!skipSpace()) return std::nullopt;
      } else if (peek() == ';') {
        // `"key";` alone is a table entry whose value is its key.
        value = *key;
      } else {
        fail("expected \"=\" or \";\" after a key");
        return std::nullopt;
      }
      if (peek() != ';') {
        fail("expected \";\" after a value");
        return std::nullopt;
      }
      ++at_;
      // A repeated key overwrites the earlier entry, so the last one wins.
      entries[*key] = std::move(value);
    }
    if (close != 0) ++at_;
    return entries;
  }

  // Chooses by the first character, so space must already be skipped. `depth` is the level of the
  // container that holds the value; a nested container gets one more.
  std::optional<json> value(int depth) {
    const char32_t c = peek();
    if (c == '{') {
      ++at_;
      return dictionary('}', depth + 1);
    }
    if (c == '(') {
      ++at_;
      return array(depth + 1);
    }
    if (c == '<') return data();
    std::optional<std::string> text = string();
    if (!text) return std::nullopt;
    return json(std::move(*text));
  }

  // The opening parenthesis has been consumed. A comma may come before the closing one: `(a, b,)`
  // gives two items, while `(,)` fails because an item must come before each comma.
  std::optional<json> array(int depth) {
    if (depth > kMaxDepth) {
      fail("nested too deeply");
      return std::nullopt;
    }
    json items = json::array();
    while (true) {
      if (!skipSpace()) return std::nullopt;
      if (peek() == ')') break;
      if (atEnd()) {
        fail("unterminated array");
        return std::nullopt;
      }
      std::optional<json> item = value(depth);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      if (!skipSpace()) return std::nullopt;
      if (peek() == ',') {
        ++at_;
      } else if (peek() != ')') {
        fail("expected \",\" or \")\" in an array");
        return std::nullopt;
      }
    }
    ++at_;
    return items;
  }

  // <hex bytes>: checked, but given as null like other data.
  std::optional<json> data() {
    ++at_;
    std::size_t digits = 0;
    while (!atEnd() && text_[at_] != '>') {
      const char32_t c = text_[at_];
      if (hexValue(c) >= 0) {
        ++digits;
      } else if (!isWhiteSpaceOrNewline(c)) {
        fail("invalid character in data");
        return std::nullopt;
      }
      ++at_;
    }
    if (atEnd()) {
      fail("unterminated data");
      return std::nullopt;
    }
    // Digits are counted across white space, so `<0 f12>` passes with four.
    if (digits % 2 != 0) {
      fail("odd number of hex digits in data");
      return std::nullopt;
    }
    ++at_;
    return json(nullptr);
  }

  // At the end of the text `peek` gives 0, which is no unquoted character, so that case lands in
  // the error branch too. An unquoted result therefore has at least one character.
  std::optional<std::string> string() {
    const char32_t c = peek();
    if (c == '"' || c == '\'') return quoted(c);
    if (!isUnquotedCharacter(c)) {
      fail(atEnd() ? "unexpected end of text" : "unexpected character");
      return std::nullopt;
    }
    std::string out;
    while (!atEnd() && isUnquotedCharacter(text_[at_])) {
      // The cast loses nothing, since every unquoted character is ASCII.
      out.push_back(static_cast<char>(text_[at_]));
      ++at_;
    }
    return out;
  }

  std::optional<std::string> quoted(char32_t quote) {
    const std::size_t start = at_;
    ++at_;
    std::string out;
    while (true) {
      if (atEnd()) {
        // The error is reported on the line of the opening quote.
        at_ = start;
        fail("unterminated string");
        return std::nullopt;
      }
      const char32_t c = text_[at_++];
      if (c == quote) break;
      if (c != '\\') {
        appendUtf8(out, c);
        continue;
      }
      if (atEnd()) continue;  // reported as unterminated on the next turn
      appendUtf8(out, escaped());
    }
    return out;
  }

  // The character an escape stands for; the backslash has been consumed.
  char32_t escaped() {
    // The caller has checked that a character follows the backslash.
    const char32_t c = text_[at_++];
    switch (c) {
      case 'a':
        return 0x07;
      case 'b':
        return 0x08;
      case 'f':
        return 0x0C;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 't':
        return 0x09;
      case 'v':
        return 0x0B;
      case 'U':
      case 'u': {
        const char32_t unit = hexUnit();
        if (isHighSurrogate(unit) && at_ + 1 < text_.size() &&
            text_[at_] == '\\' &&
            (text_[at_ + 1] == 'U' || text_[at_ + 1] == 'u')) {
          const std::size_t mark = at_;
          at_ += 2;
          const char32_t low = hexUnit();
          if (isLowSurrogate(low)) {
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          at_ = mark;
        }
        // A surrogate on its own is not a character and has no valid UTF-8 form.
        if (isHighSurrogate(unit) || isLowSurrogate(unit))
          return kReplacementCharacter;
        return unit;
      }
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      // Up to three octal digits: a byte of the old 8-bit encodings, read
      // here as the code point of the same value.
      char32_t value = c - '0';
      // At most two digits join the first: `\101` goes 1, 8, 65, which is "A". The largest,
      // `\777`, is 511.
      for (int k = 0;
           k < 2 && !atEnd() && text_[at_] >= '0' && text_[at_] <= '7'; ++k) {
        value = value * 8 + (text_[at_++] - '0');
      }
      return value;
    }
    // Any other escaped character, quotes and backslash included, stands
    // for itself.
    return c;
  }

  // One to four hexadecimal digits after \U; none gives U+FFFD.
  char32_t hexUnit() {
    char32_t value = 0;
    int digits = 0;
    while (digits < 4 && !atEnd() && hexValue(text_[at_]) >= 0) {
      value = value * 16 + static_cast<char32_t>(hexValue(text_[at_]));
      ++at_;
      ++digits;
    }
    return digits == 0 ? kReplacementCharacter : value;
  }

  std::u32string_view text_;
  // Counts code points, not bytes.
  std::size_t at_ = 0;
  // Empty means that no fault has been recorded, so a message must never be empty.
  std::string error_;
  std::size_t errorAt_ = 0;
};

}  // namespace

Result<json> parseStringsTable(std::string_view bytes) {
  std::optional<std::u32string> text;
  const auto startsWith = [&](std::string_view prefix) {
    // `substr` shortens to what is there, so input shorter than the mark simply does not match.
    return bytes.substr(0, prefix.size()) == prefix;
  };
  if (startsWith("\xFF\xFE")) {
    text = fromUtf16(bytes.substr(2), false);
    if (!text) return Error{"malformed UTF-16 little-endian text"};
  } else if (startsWith("\xFE\xFF")) {
    text = fromUtf16(bytes.substr(2), true);
    if (!text) return Error{"malformed UTF-16 big-endian text"};
  } else {
    if (startsWith("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    text = fromUtf8(bytes);
    if (!text) return Error{"text that is neither UTF-8 nor UTF-16"};
  }
  // `text` is a local that lives until `table` returns, which the parser's view relies on.
  return Parser(*text).table();
}

}  // namespace pelmot::platform
