#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text facilities shared by every layer. Texts are UTF-8 std::strings.
// All functions are pure and safe to call from any thread.
namespace pelmot::platform {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD, and
// returns valid UTF-8.
std::string decodeUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

// True for the white-space-and-line-break set: space, tab, the Unicode space
// separators (Zs), U+2028, U+2029, and U+000A to U+000D and U+0085.
bool isWhiteSpaceOrNewline(char32_t c);

// Removes that set from both ends. The input must be valid UTF-8.
std::string trimmed(std::string_view text);

// Percent-decoding: "%XX" becomes the byte 0xXX; "+" stays "+". Absent when
// a "%" is not followed by two hexadecimal digits, or when the decoded bytes
// are not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

// Percent-encoding for argument words: every byte outside the unreserved set
// (ASCII letters, digits, "-", ".", "_", "~") becomes "%XX".
std::string addingPercentEncoding(std::string_view text);

// Strict decimal integers: an optional single "+" or "-", then one or more
// ASCII digits and nothing else, within the type's range. Absent otherwise.
std::optional<std::int32_t> parseInt32(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);

// Strict C-locale floating-point parsing of the whole word, as the C library
// reads a number in the C locale ("12", "-3.5", "1e2", and also "inf" and
// "nan"): no leading white space, nothing left over; never affected by the
// process locale. Absent when the word is not wholly one number.
std::optional<double> parseDouble(std::string_view text);

// Equality under Unicode canonical equivalence (both sides normalized to
// NFC before comparison). Invalid UTF-8 compares by its bytes.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form of valid UTF-8 text (the text unchanged when it is not valid).
std::string canonical(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

// The byte offsets at which each user-perceived character starts, plus the
// size of the text at the end: boundaries[i]..boundaries[i+1] is character i.
std::vector<std::size_t> characterBoundaries(std::string_view text);

// `text` with every occurrence of `secret` shown as an ellipsis ("\u2026"),
// for records that must not hold typed text; `text` as it is for an empty
// secret.
std::string maskedText(std::string text, std::string_view secret);

// `text` on one line: each line break (LF or CR) becomes a space, for
// messages that quote names or input and must stay one line.
std::string oneLine(std::string text);

}  // namespace pelmot::platform
