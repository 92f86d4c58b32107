/*
 * Pins the mapping between record kinds and the words that stand for them in files. The first test
 * walks a hand-written table and checks the list of kinds, the lookup in both directions and the
 * two flags against each row. The second feeds near misses to the lookup by word, and the third
 * reads kinds out of whole JSON lines. The tests share only that constant table, so they can run
 * in any order.
 */
#include "platform/record_kinds.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmot::platform {
namespace {

using nlohmann::json;

// The words as event logs and traces on disk hold them, written here by
// hand: a word changed in the table, or a kind added without its word
// pinned here, fails.
struct Pinned {
  RecordKind kind;
  std::string_view word;
  // Whether events and records may be named by this kind; run is the one row with both set.
  bool event, record;
};
const std::vector<Pinned>& pinned() {
  // Rows stand in the order of recordKinds(), since the test compares the two by position.
  static const std::vector<Pinned> words = {
      {RecordKind::kRun, "run", true, true},
      {RecordKind::kTap, "tap", true, false},
      {RecordKind::kDrag, "drag", true, false},
      {RecordKind::kKey, "key", true, false},
      {RecordKind::kText, "text", true, false},
      {RecordKind::kIssue, "issue", true, false},
      {RecordKind::kFault, "fault", true, false},
      {RecordKind::kScreen, "screen", true, false},
      {RecordKind::kAppear, "appear", true, false},
      {RecordKind::kVanish, "vanish", true, false},
      {RecordKind::kCommand, "command", false, true},
      {RecordKind::kLateBody, "late body", false, true},
      {RecordKind::kEvent, "event", false, true},
  };
  return words;
}

TEST(RecordKinds, EachKindIsWrittenAsItsWordAndReadBackFromIt) {
  // Stops the test when the sizes differ, so that indexing recordKinds() below stays in range; a
  // kind without a row here ends up at this line.
  ASSERT_EQ(recordKinds().size(), pinned().size());
  for (std::size_t i = 0; i < pinned().size(); ++i) {
    const Pinned& p = pinned()[i];
    SCOPED_TRACE(std::string(p.word));
    EXPECT_EQ(recordKinds()[i], p.kind);
    EXPECT_EQ(recordKindName(p.kind), p.word);
    // The lookup gives an optional, so a word it doesn't know compares unequal to the kind and
    // fails here.
    EXPECT_EQ(recordKindNamed(p.word), p.kind);
    EXPECT_EQ(namedAsEvent(p.kind), p.event);
    EXPECT_EQ(namedAsRecord(p.kind), p.record);
  }
  EXPECT_EQ(std::string(kEventKey), "event");
  EXPECT_EQ(std::string(kRecordKey), "record");
}

TEST(RecordKinds, OnlyTheExactWordNamesAKind) {
  // The last word has the Cyrillic letter U+0430 in the middle: it looks like "tap" but its bytes
  // differ.
  for (const std::string_view word :
       {"", "Tap", "tap ", " tap", "late", "body", "late  body", "lateBody",
        "late_body", "commands", "events", "t\u0430p"}) {
    SCOPED_TRACE(std::string(word));
    EXPECT_EQ(recordKindNamed(word), std::nullopt);
  }
}

TEST(RecordKinds, ALineNamesItsKindUnderItsKeyAsText) {
  struct Case {
    json line;
    std::string_view key;
    std::optional<RecordKind> kind;
  };
  // Values that aren't text, unknown words and lines that aren't objects must all give nullopt; an
  // exception would fail the test as well.
  const std::vector<Case> cases = {
      {{{"event", "tap"}, {"point", {1, 2}}}, kEventKey, RecordKind::kTap},
      {{{"record", "late body"}}, kRecordKey, RecordKind::kLateBody},
      // A trace's event record holds its event under "event" too: the key
      // asked decides which is read.
      {{{"record", "event"}, {"event", {{"event", "appear"}}}},
       kRecordKey,
       RecordKind::kEvent},
      {{{"record", "event"}, {"event", {{"event", "appear"}}}},
       kEventKey,
       std::nullopt},
      {{{"event", "tap"}}, kRecordKey, std::nullopt},
      {{{"event", 5}}, kEventKey, std::nullopt},
      {{{"event", json::array({"tap"})}}, kEventKey, std::nullopt},
      {{{"event", nullptr}}, kEventKey, std::nullopt},
      {{{"event", "touch"}}, kEventKey, std::nullopt},
      {json::object(), kEventKey, std::nullopt},
      {json::array({"event", "tap"}), kEventKey, std::nullopt},
      {json("tap"), kEventKey, std::nullopt},
      {json(), kEventKey, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.dump() + " under " + std::string(c.key));
    EXPECT_EQ(kindOfLine(c.line, c.key), c.kind);
  }
}

}  // namespace
}  // namespace pelmot::platform
