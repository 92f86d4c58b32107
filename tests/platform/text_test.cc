/*
 * Runs the text helpers over tables of inputs and expected results: UTF-8 decoding, trimming,
 * percent encoding, number parsing, canonical equality, character boundaries and line-break
 * replacement. Most tests loop over a vector of cases and stream the name or text of the case into
 * the failure message, so that a failing row can be found. Non-ASCII input is mostly spelled as
 * hex bytes, which allows ill-formed sequences, and text with an embedded NUL is built with an
 * explicit length. The locale fixture works on process-wide state, the numeric locale and the
 * LOCPATH variable, through SetUp and TearDown.
 */
#include "platform/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pelmot::platform {
namespace {

// ---- UTF-8 decoding -------------------------------------------------------

struct DecodeCase {
  std::string name;
  std::string bytes;
  std::string decoded;
};

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  // A cut-off sequence that began correctly is replaced as a unit, so E2 82 before z gives one
  // U+FFFD. Where the second byte can never follow the lead, each byte stands alone: after E0 the
  // next byte must be at least A0, so E0 80 AF gives three.
  const std::vector<DecodeCase> cases = {
      {"ascii", "ping", "ping"},
      {"well formed", "caf\xC3\xA9 \xF0\x9F\x91\x8D",
       "caf\xC3\xA9 \xF0\x9F\x91\x8D"},
      {"stray continuation", "a\x80z", "a" + kFffd + "z"},
      {"two stray continuations", "\x80\xBF", kFffd + kFffd},
      {"lone lead at end", "a\xC3", "a" + kFffd},
      {"truncated three-byte", "\xE2\x82z", kFffd + "z"},
      {"truncated four-byte at end", "\xF0\x9F\x91", kFffd},
      {"overlong two-byte", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"invalid lead bytes", "\xFE\xFF", kFffd + kFffd},
      {"truncated then valid", "\xE2\x82\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
      {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decodeUtf8(c.bytes), c.decoded) << c.name;
    // Decoding changes a text exactly when it is ill-formed, so the table needs no separate column
    // for validity.
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.decoded) << c.name;
    EXPECT_TRUE(isValidUtf8(decodeUtf8(c.bytes))) << c.name;
  }
}

// ---- White space ----------------------------------------------------------

TEST(WhiteSpace, SetHoldsSpacesSeparatorsAndLineBreaks) {
  // 0x2000 and 0x200A are the two ends of a run of space characters; 0x200B, just past it, is in
  // the list of rejected ones below.
  const std::vector<char32_t> inSet = {
      U' ',   U'\t',  U'\n',  0x0B,   0x0C,   U'\r',  0x85,   0xA0,
      0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : inSet) {
    EXPECT_TRUE(isWhiteSpaceOrNewline(c))
        << std::hex << static_cast<std::uint32_t>(c);
  }
  // Zero-width space and the byte-order mark are format characters, and the
  // other C0 controls are not white space either.
  const std::vector<char32_t> notInSet = {U'a', 0x00,   0x08,   0x0E,
                                          0x1F, 0x200B, 0xFEFF, 0x110000};
  for (char32_t c : notInSet) {
    EXPECT_FALSE(isWhiteSpaceOrNewline(c))
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Trimmed, RemovesTheSetFromBothEndsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Trimming has to go by code points, not bytes: U+200B is E2 80 8B and shares its first two
  // bytes with U+2028, E2 80 A8, yet only the latter is removed.
  const std::vector<Case> cases = {
      {"  ping \n", "ping"},
      {"\t\r\nping\r\n", "ping"},
      {"\xC2\x85ping\xC2\x85", "ping"},            // U+0085
      {"\xE2\x80\xA8ping\xE2\x80\xA9", "ping"},    // U+2028/9
      {"\xE3\x80\x80ping\xE3\x80\x80", "ping"},    // U+3000
      {"\xC2\xA0tap sheet\xC2\xA0", "tap sheet"},  // inner kept
      {"\xE2\x80\x8Bping\xE2\x80\x8B", "\xE2\x80\x8Bping\xE2\x80\x8B"},  // ZWSP
      {"ping\npong", "ping\npong"},
      {" \t\n\xE3\x80\x80", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimmed(c.text), c.expected) << c.text;
  }
}

// ---- Percent encoding -----------------------------------------------------

TEST(PercentDecoding, DecodesOrRejects) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // One bad escape rejects the whole text, so "abc%2" gives no value rather than "abc". A plus
  // sign stays a plus, unlike in form encoding, where it means a space.
  const std::vector<Case> cases = {
      {"Not%20Now", "Not Now"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%2f%3f", "/?"},  // lower-case f, the last hex letter
      {"%2F%3F", "/?"},
      {"a+b", "a+b"},
      {"plain", "plain"},
      {"", ""},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"abc%2", std::nullopt},
      {"%zz", std::nullopt},
      {"%2g", std::nullopt},
      {"%ff", std::nullopt},     // decodes to a byte that is not UTF-8
      {"%e2%82", std::nullopt},  // truncated sequence
      {"%25", "%"},
      {"%2520", "%20"},  // decoded once only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removingPercentEncoding(c.text), c.expected) << c.text;
  }
}

TEST(PercentEncoding, KeepsUnreservedAndRoundTrips) {
  EXPECT_EQ(addingPercentEncoding("Az09-._~"), "Az09-._~");
  EXPECT_EQ(addingPercentEncoding("Not Now"), "Not%20Now");
  // The percent sign must itself be escaped, or decoding would take it for the start of an escape.
  // Hex digits are written in upper case, though the decoder accepts both cases.
  EXPECT_EQ(addingPercentEncoding("a+b/c%"), "a%2Bb%2Fc%25");
  EXPECT_EQ(addingPercentEncoding("\xE2\x82\xAC"), "%E2%82%AC");
  // The second text, for instance, travels as "100%25%20%2B%20caf%C3%A9".
  for (const std::string text :
       {"Nicht jetzt", "100% + caf\xC3\xA9", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
        "tab\there,comma"}) {
    EXPECT_EQ(removingPercentEncoding(addingPercentEncoding(text)), text);
  }
}

// ---- Integers -------------------------------------------------------------

TEST(ParseInt32, AcceptsOnlyStrictDecimalWithinRange) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> expected;
  };
  // Out-of-range numbers give no value instead of being clamped. The range is lopsided, so
  // 2147483648 is rejected while -2147483648 is accepted. One sign is allowed, and white space is
  // refused on both sides.
  const std::vector<Case> cases = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e2", std::nullopt},
      {"1.0", std::nullopt},
      {"\xD9\xA5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInt32(c.text), c.expected) << c.text;
  }
}

TEST(ParseInt64, HandlesTheEdgesOfTheRange) {
  EXPECT_EQ(parseInt64("9223372036854775807"),
            std::numeric_limits<std::int64_t>::max());
  // The limit comes from numeric_limits because 9223372036854775808 does not fit a signed 64-bit
  // literal, even with a minus in front.
  EXPECT_EQ(parseInt64("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  // One more than the largest 32-bit value, which parseInt32 rejects.
  EXPECT_EQ(parseInt64("+2147483648"), 2147483648LL);
  EXPECT_EQ(parseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseInt64("-9223372036854775809"), std::nullopt);
  // So far past the range that arithmetic which wrapped around could land on a plausible number.
  EXPECT_EQ(parseInt64("99999999999999999999999"), std::nullopt);
  EXPECT_EQ(parseInt64("-"), std::nullopt);
}

// ---- Doubles --------------------------------------------------------------

TEST(ParseDouble, ReadsWholeWordsAsTheCLibraryDoes) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The syntax is that of strtod, including hex floats: 0x1p4 is 1 times 2 to the 4th, or 16. Two
  // things are stricter: leading white space is refused, and the whole text must be used up, so
  // "1e" fails although strtod would read the 1. Too large a value becomes infinity, where the
  // integer parsers give nothing. The NUL literal is split because "\02" would be a single octal
  // escape.
  const std::vector<Case> cases = {
      {"12", 12.0},
      {"-3.5", -3.5},
      {"+3.5", 3.5},
      {"1e2", 100.0},
      {"1E-2", 0.01},
      {".5", 0.5},
      {"5.", 5.0},
      {"0x10", 16.0},
      {"0x1p4", 16.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e400", inf},  // out of range: the C library's HUGE_VAL
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"\t1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"1e", std::nullopt},
      {"1,5", std::nullopt},
      {"0x", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"x", std::nullopt},
      {"infinit", std::nullopt},
      {std::string("1\0"
                   "2",
                   3),
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseDouble(c.text), c.expected) << c.text;
  }
  // NaN differs from itself, so these cases cannot be compared for equality in the table above.
  for (const std::string nan : {"nan", "NaN", "-nan", "nan(123)"}) {
    const std::optional<double> value = parseDouble(nan);
    ASSERT_TRUE(value.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*value)) << nan;
  }
}

// A process that switched to a comma-decimal locale still reads "1.5". When
// no such locale is installed, one is compiled into a temporary folder if
// the system has the tools for it.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null locale name only asks for the current setting. The answer is copied into saved_
    // because a later setlocale call may overwrite the returned text.
    const char* current = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = current != nullptr ? current : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
      // A successful call has already switched the process, so nothing needs to be compiled.
      if (std::setlocale(LC_NUMERIC, name) != nullptr) return;
    }
    std::string dir =
        (std::filesystem::temp_directory_path() / "pelmot-locale-XXXXXX")
            .string();
    // mkdtemp replaces the X characters inside dir itself, so dir holds the real path only after
    // this call.
    if (mkdtemp(dir.data()) == nullptr) return;
    // Set before localedef runs, so that TearDown also removes the folder when compiling fails.
    dir_ = dir;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + dir_ +
                                "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    const char* locpath = std::getenv("LOCPATH");
    // Copied before setenv below, which may invalidate the pointer from getenv.
    if (locpath != nullptr) savedLocpath_ = locpath;
    // Has to come before setlocale, which looks in LOCPATH when it loads the locale.
    setenv("LOCPATH", dir_.c_str(), 1);
    // The result needs no check here, since the test asks usesComma whether the switch took
    // effect.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  void TearDown() override {
    // The locale belongs to the whole process, so tests that run later would otherwise inherit the
    // comma.
    std::setlocale(LC_NUMERIC, saved_.c_str());
    if (savedLocpath_) {
      setenv("LOCPATH", savedLocpath_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
    if (!dir_.empty()) {
      // With an error code, a folder that cannot be removed does not throw out of TearDown.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  // Asks the C library for the decimal point in force, whichever way SetUp got there.
  bool usesComma() const {
    const char* point = std::localeconv()->decimal_point;
    return point != nullptr && std::string(point) == ",";
  }

  std::string saved_;
  // Empty unless SetUp created a temporary folder.
  std::string dir_;
  std::optional<std::string> savedLocpath_;
};

TEST_F(CommaLocale, ParseDoubleIgnoresTheProcessLocale) {
  // A machine without such a locale skips the test instead of failing it.
  if (!usesComma()) GTEST_SKIP() << "no comma-decimal locale available";
  // Under the "C" locale strtod would stop at the comma and return 1.
  EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);  // the locale is in force
  EXPECT_EQ(parseDouble("1.5"), 1.5);
  EXPECT_EQ(parseDouble("-3.25e1"), -32.5);
  // The comma is refused even while the process locale uses it as the decimal point.
  EXPECT_EQ(parseDouble("1,5"), std::nullopt);
}

// ---- Canonical equivalence ------------------------------------------------

TEST(CanonicallyEqual, ComparesUnderNfc) {
  const std::string precomposed = "caf\xC3\xA9";  // U+00E9
  const std::string decomposed = "cafe\xCC\x81";  // e + U+0301
  EXPECT_TRUE(canonicallyEqual(precomposed, decomposed));
  // The composed form is the canonical one: e followed by U+0301 becomes the single U+00E9.
  EXPECT_EQ(canonical(decomposed), precomposed);
  // Ordering of combining marks: dot below + dot above in either order.
  EXPECT_TRUE(canonicallyEqual("q\xCC\xA3\xCC\x87", "q\xCC\x87\xCC\xA3"));
  // Compatibility equivalents are not canonical ones.
  EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));  // U+FB01 ligature
  EXPECT_FALSE(canonicallyEqual("Not Now", "Not now"));
  // Ill-formed text compares by its bytes and is left as it is.
  EXPECT_TRUE(canonicallyEqual("a\xFF", "a\xFF"));
  // Replacing bad bytes by U+FFFD before comparing would make these two equal.
  EXPECT_FALSE(canonicallyEqual("a\xFF", "a\xFE"));
  // One bad byte leaves the entire text alone: even the valid e and accent before it are not
  // composed.
  EXPECT_EQ(canonical("e\xCC\x81\xFF"), "e\xCC\x81\xFF");
  // An embedded NUL does not cut the text short.
  EXPECT_EQ(canonical(std::string("e\xCC\x81\0x", 5)),
            std::string("\xC3\xA9\0x", 4));
}

// ---- User-perceived characters --------------------------------------------

TEST(Characters, CountsExtendedGraphemeClusters) {
  struct Case {
    std::string name;
    std::string text;
    // Byte offsets where a character starts, followed by the length of the text; an empty text has
    // just the 0.
    std::vector<std::size_t> boundaries;
  };
  // Flags are pairs of regional indicators of four bytes each, so six equal indicators make three
  // flags of eight bytes. The family is three emoji of four bytes and two joiners of three, 18
  // bytes in one character. Each ill-formed byte counts as a character of its own.
  const std::vector<Case> cases = {
      {"empty", "", {0}},
      {"ascii", "abc", {0, 1, 2, 3}},
      {"crlf is one", "a\r\nb", {0, 1, 3, 4}},
      {"combining mark", "e\xCC\x81x", {0, 3, 4}},
      {"combining mark after a run of ascii", "abe\xCC\x81", {0, 1, 2, 5}},
      {"a run of one mark",
       "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2",
       {0, 3, 6, 9}},
      {"the same flag three times",
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xA9\xF0\x9F\x87\xA9\xF0\x9F\x87\xA9"
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xA9",
       {0, 8, 16, 24}},
      {"thumbs up with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {0, 8}},
      {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {0, 8}},
      {"two flags",
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
       {0, 8, 16}},
      {"family with zero-width joiners",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91"
       "\xA7",
       {0, 18}},
      {"ill-formed bytes", "a\xFF\xFE", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(characterBoundaries(c.text), c.boundaries) << c.name;
    // Boundaries enclose the characters, so there is one more of them: "abc" has four boundaries
    // and three characters.
    EXPECT_EQ(characterCount(c.text), c.boundaries.size() - 1) << c.name;
  }
}

TEST(OneLine, EveryLineBreakBecomesASpaceAndNothingElseChanges) {
  // CR and LF are replaced one by one, so a CRLF pair turns into two spaces, although
  // characterBoundaries treats it as one character.
  EXPECT_EQ(oneLine("a\nb\rc\r\nd"), "a b c  d");
  EXPECT_EQ(oneLine("\n"), " ");
  // Other control characters and line separators are no line breaks here.
  EXPECT_EQ(oneLine("tab\tform\fvt\v\u2028end"), "tab\tform\fvt\v\u2028end");
  EXPECT_EQ(oneLine(""), "");
}

}  // namespace
}  // namespace pelmot::platform
