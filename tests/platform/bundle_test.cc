/*
 * Checks how property lists and string tables are read, how bundles are opened and how a
 * localization is picked. Input comes from the scene tree, from stored data files and from files a
 * test writes into its own temporary directory. The reading tests cover good tables, refused
 * files, every truncation and use from several threads. The bundle and preference tests then take
 * the later steps one at a time. The last test chains them all: open a bundle, rank its
 * localizations, find the table of the best one and read it.
 */
#include "platform/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/crafted_lists.h"
#include "tests/support/test_support.h"

namespace pelmot::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both roots come from macros the build must define. The std::string around the second one is
// needed because two character pointers cannot be added.
const std::string kData = PELMOT_TEST_DATA;
const std::string kFrameworks =
    std::string(PELMOT_SCENES_ROOT) + "/System/Library/PrivateFrameworks";

using pelmot::testing::fileBytes;
using pelmot::testing::repeated;

// A fresh directory per test, removed afterwards, so that tests can run in
// parallel.
class TempDir : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body. With an empty dir_, a path such as
  // dir_ + "/missing.strings" would point at the root of the file system.
  void SetUp() override {
    ASSERT_FALSE(dir_.empty()) << "no temporary directory";
  }

  // Writes `bytes` at `relative` (creating folders) and gives its path.
  std::string write(const std::string& relative, const std::string& bytes) {
    // An existing file is replaced and existing folders are kept. The stream closes when this
    // method returns, so the bytes are on file before the caller opens the path.
    const fs::path path = fs::path(dir_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path.string();
  }

  // Must stay declared above dir_, which is initialised from it: members are built in the order of
  // their declaration.
  pelmot::testing::TempDir temp_{"pelmot-bundle"};
  const std::string dir_ = temp_.path();
};

// ---- Reading dictionaries -------------------------------------------------

TEST(ReadDictionary, ReadsEveryTableOfTheSystemRoot) {
  struct Case {
    std::string file;
    std::string notNow;
    std::string close;
  };
  // The German word is split after \x9F because a hex escape takes every hex digit that follows.
  // Unsplit, the "e" of "en" would join the escape and make it too large for a char. The bytes C3
  // 9F are "ß" in UTF-8, so the UTF-16 table must come out converted.
  const std::vector<Case> cases = {
      {"AutoFillUI.framework/en.lproj/Localizable.strings",  // binary
       "Not Now", "Close"},
      {"AutoFillUI.framework/de.lproj/Localizable.strings",  // UTF-16 text
       "Nicht jetzt",
       "Schlie\xC3\x9F"
       "en"},
      {"PasswordManagerUI.framework/en.lproj/Localizable.strings",  // XML
       "Not Now", "Close"},
      {"PasswordManagerUI.framework/de.lproj/Localizable.strings",  // UTF-8
       "Nicht jetzt",
       "Schlie\xC3\x9F"
       "en"},
  };
  for (const Case& c : cases) {
    Result<json> table = readDictionary(kFrameworks + "/" + c.file);
    ASSERT_OK(table) << c.file;
    // The count shows lost or extra entries, which the two lookups below would not notice.
    EXPECT_EQ(table->size(), 4u) << c.file;
    // A missing key gives the fallback "" and so a plain mismatch instead of an exception.
    EXPECT_EQ(table->value("Not Now", ""), c.notNow) << c.file;
    EXPECT_EQ(table->value("Close", ""), c.close) << c.file;
  }
}

TEST(ReadDictionary, ConvertsValuesOfBinaryAndXmlPropertyLists) {
  // Data and dates have no JSON counterpart and are expected as null, with their keys kept. The
  // large number is 2^40, which a 32-bit integer cannot hold. Objects of this JSON type keep their
  // keys sorted, so the order of keys in a file does not affect the dumped text.
  const json expected = json::parse(R"({
    "text": "Schließen", "negative": -5, "large": 1099511627776,
    "real": 1.5, "yes": true, "no": false, "data": null, "date": null,
    "list": [1, "a", [], {}], "nested": {"Not Now": "Nicht jetzt"}})");
  for (const std::string file : {"types.bplist", "types.xml"}) {
    Result<json> table = readDictionary(kData + "/" + file);
    ASSERT_OK(table) << file;
    // Dumped: JSON's == holds -5 equal to the unsigned 2^64 - 5.
    EXPECT_EQ(table->dump(), expected.dump()) << file;
  }
}

TEST(ReadDictionary, ReadsBinaryListsThatLibraryReadersGetWrong) {
  // A key with a NUL inside, and integers at both ends of their range.
  Result<json> nul = readDictionary(kData + "/nul-key.bplist");
  ASSERT_OK(nul);
  // The explicit length 3 keeps the NUL and the "b". Built from the literal alone, the string
  // would end at the NUL and be "a".
  EXPECT_EQ(*nul, json::object({{std::string("a\0b", 3), "x"}}));
  Result<json> large = readDictionary(kData + "/large.bplist");
  ASSERT_OK(large);
  // Compared as text, so sign and precision both count. The maximum is 18446744073709551615; a
  // reader passing it through a signed 64-bit integer would give -1, and one using a double would
  // lose the last digits.
  EXPECT_EQ(large->at("max").dump(),
            std::to_string(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(large->at("min").dump(),
            std::to_string(std::numeric_limits<std::int64_t>::min()));
}

// Markup that hid nesting from an earlier, simpler check: a "/>" inside an
// attribute value, and "<!-->", which that check took for a whole comment
// while libplist reads on to the next "-->". At this size libplist's
// recursive free overflowed the stack.
using CraftedList = TempDir;

TEST_F(CraftedList, NestingHiddenInAttributesOrCommentsCannotBeRead) {
  using pelmot::testing::kStackBreakingLevels;
  struct Case {
    std::string file;
    std::string bytes;
    std::string reason;
  };
  // The first two lists must be refused for their markup. The third closes every array it opens
  // and its attributes are plain, so depth is the only thing left to refuse.
  const std::vector<Case> cases = {
      {"attributes.strings",
       pelmot::testing::nestedBehindSlashAttributes(kStackBreakingLevels),
       "a malformed tag"},
      {"comment.strings",
       pelmot::testing::nestedAfterOpenComment(kStackBreakingLevels),
       "a malformed comment"},
      {"plain.strings",
       "<plist>" + repeated("<array a=\"1\">", kStackBreakingLevels) +
           repeated("</array>", kStackBreakingLevels) + "</plist>",
       "nested too deeply"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.file, c.bytes);
    Result<json> read = readDictionary(path);
    ASSERT_FALSE(read.ok()) << c.file;
    // The whole message is compared, so a list refused for another reason than the expected one
    // fails the test.
    EXPECT_EQ(read.error().message,
              "the file \"" + path + "\" cannot be read: " + c.reason);
  }
}

using ReadDictionaryFile = TempDir;

// The alias gives these tests a suite name of their own, since googletest does not allow TEST and
// TEST_F under one suite name.
TEST_F(ReadDictionaryFile, FailsWithCannotBeReadForBadFiles) {
  const std::string binary = fileBytes(
      kFrameworks + "/AutoFillUI.framework/en.lproj/Localizable.strings");
  const std::string xml =
      fileBytes(kFrameworks +
                "/PasswordManagerUI.framework/en.lproj/Localizable.strings");
  // The cuts below count back from the end. On an empty string size() - 9 would wrap round and
  // index far outside it.
  ASSERT_FALSE(binary.empty());
  ASSERT_FALSE(xml.empty());
  struct Case {
    std::string name;
    std::string path;
  };
  std::string flipped = binary;
  // A binary list ends with three 8-byte big-endian numbers: object count, top object, offset of
  // the offset table. The ninth byte from the end is thus the lowest byte of the top object's
  // index. An index of 0 becomes 127, while a dictionary of four strings has at most nine objects.
  flipped[flipped.size() - 9] ^= 0x7F;  // the top object's index
  // The write calls run while this list is built, so the files exist before the loop starts. The
  // array cases are complete lists whose root is not a dictionary. The last case passes its
  // length, 10, because its bytes end in two NULs.
  const std::vector<Case> cases = {
      {"missing file", dir_ + "/missing.strings"},
      {"directory", dir_},
      {"binary header only", write("header.plist", "bplist00")},
      {"truncated binary",
       write("cut.plist", binary.substr(0, binary.size() / 2))},
      {"corrupt binary trailer", write("flipped.plist", flipped)},
      {"truncated XML", write("cut.xml", xml.substr(0, xml.size() - 20))},
      {"XML that is not a plist",
       write("page.xml", "<?xml version=\"1.0\"?><html/>")},
      {"binary array", kData + "/array.bplist"},
      {"XML array", kData + "/array.xml"},
      {"binary nested too deeply", kData + "/deep.bplist"},
      {"XML nested too deeply", kData + "/deep.xml"},
      {"text array", write("array.strings", "(\"Not Now\")")},
      {"arbitrary bytes",
       write("noise.bin", std::string("\x89PNG\r\n\x1a\n\0\0", 10))},
  };
  for (const Case& c : cases) {
    Result<json> table = readDictionary(c.path);
    ASSERT_FALSE(table.ok()) << c.name;
    // Only the path and the fixed phrase are required here; the reason after them may differ from
    // case to case.
    EXPECT_NE(table.error().message.find("\"" + c.path + "\" cannot be read"),
              std::string::npos)
        << c.name << ": " << table.error().message;
  }
}

// Every prefix of every table is read without a fault (checked under the
// address sanitizer); cut binary and XML lists are always refused.
TEST_F(ReadDictionaryFile, SurvivesEveryTruncation) {
  for (const std::string file :
       {"AutoFillUI.framework/en.lproj/Localizable.strings",
        "AutoFillUI.framework/de.lproj/Localizable.strings",
        "PasswordManagerUI.framework/en.lproj/Localizable.strings",
        "PasswordManagerUI.framework/de.lproj/Localizable.strings",
        "AutoFillUI.framework/Info.plist"}) {
    const std::string bytes = fileBytes(kFrameworks + "/" + file);
    // The two German tables are plain text, and a shortened text may still be a valid list. For
    // them the loop only asks that reading returns.
    const bool structured =
        bytes.starts_with("bplist") || bytes.starts_with("<?xml");
    // Only white space follows the end of an XML list.
    const std::size_t end = bytes.find_last_not_of(" \t\r\n") + 1;
    const std::string path = write("prefix.strings", "");
    for (std::size_t size = 1; size < bytes.size(); ++size) {
      // The stream is a temporary that closes at the end of this statement, so the shortened file
      // is complete before it is read.
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          << bytes.substr(0, size);
      Result<json> table = readDictionary(path);
      // A cut at or after end loses only trailing white space. If a list of 500 bytes ends in one
      // newline, end is 499: sizes 1 to 498 must fail, while 499 still holds the full list and may
      // succeed.
      if (structured && size < end) {
        EXPECT_FALSE(table.ok()) << file << " cut at " << size;
      }
    }
  }
}

TEST(ReadDictionary, IsSafeFromSeveralThreads) {
  const std::vector<std::string> files = {
      kFrameworks + "/AutoFillUI.framework/en.lproj/Localizable.strings",
      kFrameworks + "/PasswordManagerUI.framework/en.lproj/Localizable.strings",
      kData + "/types.xml", kData + "/types.bplist"};
  std::vector<std::thread> threads;
  // Sized before the threads start, so it never reallocates under them. Each thread writes only
  // its own element, which needs no lock.
  std::vector<int> failures(files.size(), 0);
  for (std::size_t t = 0; t < files.size(); ++t) {
    // The index t is copied because the loop changes it while threads run. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!readDictionary(files[t]).ok()) ++failures[t];
      }
    });
  }
  // The counts may be read only after every join.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(files.size(), 0));
}

// ---- Bundles --------------------------------------------------------------

TEST(Bundle, OpensTheFrameworksOfTheSystemRoot) {
  for (const std::string name : {"AutoFillUI", "PasswordManagerUI"}) {
    std::optional<Bundle> bundle =
        Bundle::open(kFrameworks + "/" + name + ".framework");
    ASSERT_TRUE(bundle.has_value()) << name;
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"de", "en"}));
    EXPECT_EQ(bundle->developmentLocalization(), "en") << name;
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "de"),
              bundle->path() + "/de.lproj/Localizable.strings");
    // A localization the bundle lacks gives nothing; the lookup does not fall back to another
    // language.
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "fr"),
              std::nullopt);
    EXPECT_EQ(bundle->pathForResource("Missing", "strings", "en"),
              std::nullopt);
  }
}

using BundleDir = TempDir;

TEST_F(BundleDir, ListsOnlyLprojFoldersAndReadsItsInfo) {
  // Written first but expected last: the list comes back sorted, with the capital of "Base" ahead
  // of the small letters. Folder names keep their spelling, underscore included. The plain file
  // notes.lproj and the folder with no name before .lproj must not appear.
  write("B.framework/zh_Hant.lproj/Localizable.strings", "a = b;");
  write("B.framework/en.lproj/Localizable.strings", "a = b;");
  write("B.framework/Base.lproj/x", "");
  write("B.framework/notes.lproj", "a file, not a folder");
  write("B.framework/.lproj/x", "");
  write("B.framework/Resources/x", "");
  write("B.framework/Info.plist", "CFBundleDevelopmentRegion = zh_Hant;");
  std::optional<Bundle> bundle = Bundle::open(dir_ + "/B.framework");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->localizations(),
            (std::vector<std::string>{"Base", "en", "zh_Hant"}));
  EXPECT_EQ(bundle->developmentLocalization(), "zh_Hant");
  EXPECT_EQ(bundle->pathForResource("Localizable", "strings", "zh_Hant"),
            dir_ + "/B.framework/zh_Hant.lproj/Localizable.strings");
  // A folder of that name is no resource.
  write("B.framework/en.lproj/Folder.strings/x", "");
  EXPECT_EQ(bundle->pathForResource("Folder", "strings", "en"), std::nullopt);
}

TEST_F(BundleDir, HasNoDevelopmentLocalizationWithoutAUsableInfo) {
  struct Case {
    std::string name;
    // No value means that no Info.plist is written, which differs from a file with unusable
    // content.
    std::optional<std::string> info;
  };
  const std::vector<Case> cases = {
      {"no Info.plist", std::nullopt},
      {"no key", "CFBundleIdentifier = x;"},
      {"not a string", "CFBundleDevelopmentRegion = (en);"},
      {"empty", "CFBundleDevelopmentRegion = \"\";"},
      {"unreadable", "\"CFBundleDevelopmentRegion\" = "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "bundle" + std::to_string(i);
    // Needed for the case without an Info.plist, where write is not called and nothing else would
    // create the folder. A folder for each case also keeps one case's file out of the next.
    fs::create_directories(dir_ + "/" + name);
    if (c.info) write(name + "/Info.plist", *c.info);
    std::optional<Bundle> bundle = Bundle::open(dir_ + "/" + name);
    ASSERT_TRUE(bundle.has_value()) << c.name;
    EXPECT_EQ(bundle->developmentLocalization(), std::nullopt) << c.name;
    EXPECT_TRUE(bundle->localizations().empty()) << c.name;
  }
  // A missing path, a plain file and an empty path give no bundle, whereas a folder without
  // Info.plist opened above.
  EXPECT_FALSE(Bundle::open(dir_ + "/missing").has_value());
  EXPECT_FALSE(Bundle::open(write("file", "x")).has_value());
  EXPECT_FALSE(Bundle::open("").has_value());
}

// ---- Choosing localizations -----------------------------------------------

TEST(PreferredLocalizations, ChoosesByTheFirstMatchingPreference) {
  struct Case {
    std::string name;
    std::vector<std::string> available;
    std::vector<std::string> preferences;
    std::optional<std::string> development;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> enDe = {"de", "en"};
  // The first preference with a match decides alone: {"fr", "de-AT", "en"} gives only "de". Its
  // matches are ranked exact, then bare language, then other regions, and equals keep the order of
  // the available list, so "de-CH" stays before "de-AT". For Chinese the script ranks before the
  // region: zh-Hant-HK gives zh_HK, zh_TW, then zh_CN. The development region serves only when
  // nothing matches, and results keep the folder's spelling, as "en-us" gives "en_US".
  const std::vector<Case> cases = {
      {"exact", enDe, {"de"}, "en", {"de"}},
      {"region falls back to language", enDe, {"de-DE"}, "en", {"de"}},
      {"other region of English", enDe, {"en-GB"}, "en", {"en"}},
      {"first preference decides", enDe, {"fr", "de-AT", "en"}, "en", {"de"}},
      {"exact before region",
       {"en", "en-AU", "en-GB"},
       {"en-GB"},
       "en",
       {"en-GB", "en", "en-AU"}},
      {"language before other regions",
       {"de-CH", "de-AT", "de"},
       {"de-DE"},
       "en",
       {"de", "de-CH", "de-AT"}},
      {"regions of a bare language",
       {"pt-BR", "pt-PT", "en"},
       {"pt"},
       "en",
       {"pt-BR", "pt-PT"}},
      {"case and underscore do not matter",
       {"zh_Hant", "zh_Hans", "EN"},
       {"zh-hant-TW"},
       "en",
       {"zh_Hant", "zh_Hans"}},
      {"upper-case preference", enDe, {"DE_de"}, "en", {"de"}},
      {"Chinese region implies the script",
       {"zh_CN", "zh_TW", "zh_HK"},
       {"zh-Hant-HK"},
       "en",
       {"zh_HK", "zh_TW", "zh_CN"}},
      {"Chinese script matches region folders",
       {"zh_CN", "zh_TW"},
       {"zh-Hans"},
       "en",
       {"zh_CN", "zh_TW"}},
      {"Chinese region preference finds the script",
       {"zh-Hans", "zh-Hant"},
       {"zh-TW"},
       "en",
       {"zh-Hant", "zh-Hans"}},
      {"legacy folder names",
       {"English", "German"},
       {"de-DE"},
       "en",
       {"German"}},
      {"no match gives the development region",
       enDe,
       {"fr-FR", "ja"},
       "en",
       {"en"}},
      {"development region in another spelling",
       {"en_US", "de"},
       {"fr"},
       "en-us",
       {"en_US"}},
      {"no preferences", enDe, {}, "en", {"en"}},
      {"development region not available",
       enDe,
       {"fr"},
       "it",
       std::vector<std::string>{}},
      {"no development region",
       enDe,
       {"fr"},
       std::nullopt,
       std::vector<std::string>{}},
      {"nothing available", {}, {"en"}, "en", std::vector<std::string>{}},
      {"empty preference skipped", enDe, {"", "de"}, "en", {"de"}},
      {"language must match whole",
       {"e", "enx"},
       {"en"},
       std::nullopt,
       std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferredLocalizations(c.available, c.preferences, c.development),
              c.expected)
        << c.name;
  }
}

// The road the sheet commands take to the "Not Now" title, on our root.
TEST(SystemRoot, GivesTheNotNowTitleForTheDeviceLanguages) {
  struct Case {
    std::vector<std::string> languages;
    std::string title;
  };
  // "fr-FR" matches neither "de" nor "en", so the development localization "en" supplies the
  // title. In the last case "ja" is passed over and "de-AT" falls back to "de".
  const std::vector<Case> cases = {
      {{"de-DE", "en"}, "Nicht jetzt"},
      {{"en-GB"}, "Not Now"},
      {{"fr-FR"}, "Not Now"},
      {{"ja", "de-AT"}, "Nicht jetzt"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"AutoFillUI", "PasswordManagerUI"}) {
      std::optional<Bundle> bundle =
          Bundle::open(kFrameworks + "/" + name + ".framework");
      ASSERT_TRUE(bundle.has_value());
      const std::vector<std::string> picked =
          preferredLocalizations(bundle->localizations(), c.languages,
                                 bundle->developmentLocalization());
      // Must be fatal, since calling front() on an empty list is undefined.
      ASSERT_FALSE(picked.empty()) << name;
      // Only the best localization is searched; the lower-ranked ones are not tried.
      std::optional<std::string> table =
          bundle->pathForResource("Localizable", "strings", picked.front());
      ASSERT_TRUE(table.has_value()) << name;
      Result<json> strings = readDictionary(*table);
      ASSERT_OK(strings);
      EXPECT_EQ(strings->value("Not Now", ""), c.title)
          << name << " " << c.languages.front();
    }
  }
}

}  // namespace
}  // namespace pelmot::platform
