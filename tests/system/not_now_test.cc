#include "system/not_now.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/crafted_lists.h"
#include "tests/support/test_support.h"

namespace pelmot::system {
namespace {

namespace fs = std::filesystem;

// A system root in a fresh temporary directory, removed afterwards.
class TempRoot {
 public:
  const std::string& path() const { return dir_.path(); }

  // Writes `content` as `file` of `localization` in a framework; an empty
  // file name makes only the localization's folder.
  void write(const std::string& framework, const std::string& localization,
             const std::string& file, const std::string& content) {
    // For AutoFillUI and en this gives
    // System/Library/PrivateFrameworks/AutoFillUI.framework/en.lproj below the temporary root, the
    // layout the reader under test has to find.
    fs::path dir = fs::path(path()) / "System/Library/PrivateFrameworks" /
                   (framework + ".framework") / (localization + ".lproj");
    // Folders that exist already are no error, so one case can write several localizations of the
    // same framework.
    fs::create_directories(dir);
    if (file.empty()) return;
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the reader opens it. Binary mode keeps the bytes of broken tables exactly as given.
    std::ofstream(dir / file, std::ios::binary) << content;
  }

  void strings(const std::string& framework, const std::string& localization,
               const std::string& content) {
    write(framework, localization, "Localizable.strings", content);
  }

 private:
  pelmot::testing::TempDir dir_{"pelmot-not-now"};
};

// The title goes in unescaped, so it must not contain a quote or a backslash. The leading comment
// makes each table also exercise the skipping of comments.
std::string notNowIs(const std::string& title) {
  return "/* the button */\n\"Not Now\" = \"" + title + "\";\n";
}

// One root and the set it should yield. The languages are in order of preference, and the titles
// are a set, so the order in which the frameworks are read does not matter.
struct TitlesCase {
  std::string name;
  std::function<void(TempRoot&)> build;
  std::vector<std::string> languages;
  std::set<std::string> titles;
};

// GoogleTest puts this string into the test's name, so each case needs a unique name made of
// letters and digits.
std::string caseName(const ::testing::TestParamInfo<TitlesCase>& param) {
  return param.param.name;
}

class NotNowTitles : public ::testing::TestWithParam<TitlesCase> {};

TEST_P(NotNowTitles, ReadsBothFrameworks) {
  TempRoot root;
  // The tables must be on disk before notNowTitles() runs, and each case gets its own root, so
  // nothing written by one case is seen by another.
  GetParam().build(root);
  EXPECT_EQ(notNowTitles(root.path(), GetParam().languages), GetParam().titles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotNowTitles,
    ::testing::Values(
        TitlesCase{"SameTitleHeldOnce",
                   [](TempRoot& r) {
                     r.strings("AutoFillUI", "en", notNowIs("Not Now"));
                     r.strings("PasswordManagerUI", "en", notNowIs("Not Now"));
                   },
                   {"en"},
                   {"Not Now"}},
        TitlesCase{"TwoTitlesBothHeld",
                   [](TempRoot& r) {
                     r.strings("AutoFillUI", "en", notNowIs("Not Now"));
                     r.strings("PasswordManagerUI", "en", notNowIs("Later"));
                   },
                   {"en"},
                   {"Not Now", "Later"}},
        TitlesCase{"CanonicalFormsHeldOnce",
                   [](TempRoot& r) {
                     // The first table spells the last letter as one code point, the second as e
                     // plus a combining accent. Both come down to the same canonical form, so the
                     // set holds a single, composed title.
                     r.strings("AutoFillUI", "fr",
                               notNowIs("Plus tard \u00e9"));
                     r.strings("PasswordManagerUI", "fr",
                               notNowIs("Plus tard e\u0301"));
                   },
                   {"fr"},
                   {"Plus tard \u00e9"}},
        TitlesCase{
            "GermanDevicePicksGerman",
            [](TempRoot& r) {
              // Both frameworks offer both languages. Only German is taken, because de-DE comes
              // first and matches de; the English title is not added as a second choice.
              for (const char* fw : {"AutoFillUI", "PasswordManagerUI"}) {
                r.strings(fw, "en", notNowIs("Not Now"));
                r.strings(fw, "de", notNowIs("Nicht jetzt"));
              }
            },
            {"de-DE", "en"},
            {"Nicht jetzt"}},
        // Two localizations of the device's language: one that names it
        // exactly beats the bare language, which beats another region.
        TitlesCase{"BritishDevicePicksBritish",
                   [](TempRoot& r) {
                     // PasswordManagerUI is absent here and in the next case, which also shows
                     // that one framework alone is enough.
                     r.strings("AutoFillUI", "en", notNowIs("Not Now"));
                     r.strings("AutoFillUI", "en-GB", notNowIs("Not just now"));
                   },
                   {"en-GB"},
                   {"Not just now"}},
        TitlesCase{"EnglishDevicePicksPlainEnglish",
                   [](TempRoot& r) {
                     r.strings("AutoFillUI", "en", notNowIs("Not Now"));
                     r.strings("AutoFillUI", "en-GB", notNowIs("Not just now"));
                   },
                   {"en"},
                   {"Not Now"}},
        TitlesCase{"EmptyValueAddsNothing",
                   [](TempRoot& r) {
                     // An empty title would match buttons that have no label, so it must not enter
                     // the set.
                     r.strings("AutoFillUI", "en", notNowIs(""));
                     r.strings("PasswordManagerUI", "en", notNowIs("Not Now"));
                   },
                   {"en"},
                   {"Not Now"}},
        TitlesCase{"CorruptFileSkipped",
                   [](TempRoot& r) {
                     // The closing quote is missing, so the table cannot be parsed. That costs
                     // only this framework's title; the other one is still read.
                     r.strings("AutoFillUI", "en", "\"Not Now\" = \"Broken");
                     r.strings("PasswordManagerUI", "en", notNowIs("Not Now"));
                   },
                   {"en"},
                   {"Not Now"}},
        TitlesCase{"ValueThatIsNoStringSkipped",
                   [](TempRoot& r) {
                     // This table is a well-formed XML property list with the right key, but its
                     // value is the integer 3, which gives no title.
                     r.strings("AutoFillUI", "en",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict>"
                               "<key>Not Now</key><integer>3</integer>"
                               "</dict></plist>\n");
                   },
                   {"en"},
                   {}},
        TitlesCase{"OtherKeysIgnored",
                   [](TempRoot& r) {
                     // Keys are compared with case: Not now is a different key from Not Now.
                     r.strings("AutoFillUI", "en", "\"Not now\" = \"No\";\n");
                   },
                   {"en"},
                   {}},
        // The best localization lacks the table: no other one is tried.
        TitlesCase{"OnlyTheFirstPickedLocalization",
                   [](TempRoot& r) {
                     r.write("AutoFillUI", "fr", "", "");
                     r.strings("AutoFillUI", "de", notNowIs("Nicht jetzt"));
                     r.strings("PasswordManagerUI", "de",
                               notNowIs("Nicht jetzt"));
                   },
                   {"fr-FR", "de"},
                   {"Nicht jetzt"}},
        // Lists crafted to end the reader or swamp it are skipped like any
        // other unreadable table.
        TitlesCase{"CraftedTablesSkipped",
                   [](TempRoot& r) {
                     r.strings("AutoFillUI", "en",
                               pelmot::testing::nestedBehindSlashAttributes(
                                   pelmot::testing::kStackBreakingLevels));
                     r.strings("PasswordManagerUI", "en",
                               pelmot::testing::fanOutList());
                   },
                   {"en"},
                   {}},
        TitlesCase{"CraftedTableBesideAGoodOne",
                   [](TempRoot& r) {
                     // A crafted table in one framework must not keep the title of the other from
                     // being read.
                     r.strings("AutoFillUI", "de",
                               pelmot::testing::nestedAfterOpenComment(
                                   pelmot::testing::kStackBreakingLevels));
                     r.strings("PasswordManagerUI", "de",
                               notNowIs("Nicht jetzt"));
                   },
                   {"de"},
                   {"Nicht jetzt"}},
        TitlesCase{"NoMatchingLanguage",
                   [](TempRoot& r) {
                     // Only German is on disk and the device asks for Japanese. There is no fall
                     // back to whatever localization exists, so the set is empty.
                     r.strings("AutoFillUI", "de", notNowIs("Nicht jetzt"));
                   },
                   {"ja"},
                   {}},
        TitlesCase{"NoFrameworks", [](TempRoot&) {}, {"en"}, {}}),
    caseName);

// Uses the root kept with the demo scenes instead of a temporary one, so a change to those files
// can break this test. Parameterized tests carry the prefix Cases/ in their names, which keeps
// this plain test apart from them.
TEST(NotNowTitles, TheDemoRootInEnglishAndGerman) {
  const std::string root = PELMOT_SOURCE_DIR "/scenes/root";
  EXPECT_EQ(notNowTitles(root, {"en"}), std::set<std::string>{"Not Now"});
  EXPECT_EQ(notNowTitles(root, {"de-DE"}),
            std::set<std::string>{"Nicht jetzt"});
}

// A runner's set is read for the first device that asks and kept: a second
// device in another language gets the same set.
TEST(NotNowTitleSet, ReadOnceForTheFirstDeviceThatAsks) {
  NotNowTitleSet titles(std::string(PELMOT_SOURCE_DIR "/scenes/root"));
  auto german =
      pelmot::testing::deviceFor(R"({"languages": ["de-DE"], "apps": []})");
  auto english =
      pelmot::testing::deviceFor(R"({"languages": ["en"], "apps": []})");
  ASSERT_TRUE(german && english);
  const std::set<std::string>& first = titles.of(*german);
  EXPECT_EQ(first, std::set<std::string>{"Nicht jetzt"});
  EXPECT_EQ(&titles.of(*english), &first);
  EXPECT_EQ(first, std::set<std::string>{"Nicht jetzt"});
}

struct RootCase {
  std::optional<std::string> named;
  std::optional<std::string> fallback;
  std::string root;
};

class SystemRoot : public ::testing::TestWithParam<RootCase> {};

// Which variable names the root is the settings' matter; here, a named
// root wins over the device's own even when empty.
TEST_P(SystemRoot, NamedRootEvenIfEmptyWins) {
  EXPECT_EQ(systemRoot(GetParam().named, GetParam().fallback), GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemRoot,
    ::testing::Values(RootCase{std::nullopt, std::nullopt, ""},
                      RootCase{std::nullopt, "/scene/root", "/scene/root"},
                      RootCase{"/a", "/c", "/a"}, RootCase{"", "/c", ""},
                      RootCase{"/b", std::nullopt, "/b"}));

}  // namespace
}  // namespace pelmot::system
