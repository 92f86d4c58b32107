#include "command/protocol.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command/timing.h"

namespace pelmot::command {
namespace {

// What a client and a body must agree on for every word: the synopsis that
// a wrong argument list answers with, the positions (after the word) of the
// percent-encoded arguments, the time limit and the give-up wording. A row
// changed by mistake changes the protocol.
struct RowCase {
  std::string word;
  std::string synopsis;
  std::set<std::size_t> encoded;
  double limit;
  GiveUpWording giveUp;
};

TEST(Protocol, EveryWordKeepsItsSynopsisEncodingAndLimit) {
  using W = GiveUpWording;
  const std::vector<RowCase> cases = {
      {"ping", "ping", {}, 0, W::kNone},
      {"read", "read [<bundle>]", {}, READ_S, W::kReadAgain},
      {"tap", "tap <n> <label>", {1}, TAP_S, W::kMayStillLand},
      {"read-sheet", "read-sheet <bundle>", {}, READ_S, W::kReadAgain},
      {"tap-sheet",
       "tap-sheet <bundle> <n> <label>",
       {2},
       TAP_S,
       W::kMayStillLand},
      {"read-app", "read-app <bundle> <x,y,w,h>", {}, READ_S, W::kReadAgain},
      {"tap-app",
       "tap-app <bundle> <x,y,w,h> <n> <label> [<x,y>]",
       {3},
       TAP_S,
       W::kMayStillLand},
      {"swipe-app",
       "swipe-app <bundle> <x,y,w,h> <dx> <dy> [<x,y>]",
       {},
       SWIPE_S,
       W::kMayStillLand},
      {"type-app",
       "type-app <bundle> <x,y,w,h> <n> <label> [<text>]",
       {3, 4},
       TYPE_S,
       W::kReadAgain},
      {"quit", "quit", {}, 0, W::kNone},
  };
  ASSERT_EQ(protocol().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RowCase& c = cases[i];
    SCOPED_TRACE(c.word);
    const CommandRow& row = protocol()[i];
    EXPECT_EQ(row.word, c.word);
    EXPECT_EQ(row.synopsis(), c.synopsis);
    std::set<std::size_t> encoded;
    for (std::size_t k = 0; k < row.arguments.size(); ++k) {
      if (row.arguments[k].encoded()) encoded.insert(k);
    }
    EXPECT_EQ(encoded, c.encoded);
    EXPECT_EQ(row.limit, c.limit);
    EXPECT_EQ(row.giveUp, c.giveUp);
    EXPECT_EQ(row.marks, c.word == "type-app");
    EXPECT_EQ(row.handling == Handling::kJob, c.limit > 0);
    EXPECT_EQ(protocolRow(c.word), &row);
    EXPECT_EQ(usage(c.word), (Reply{{"ok", false}, {"error", c.synopsis}}));
  }
  EXPECT_EQ(protocolRow("PING"), nullptr);
  EXPECT_EQ(protocolRow(""), nullptr);
}

TEST(Protocol, OptionalArgumentsComeOnlyLastAndCountTheRange) {
  for (const CommandRow& row : protocol()) {
    SCOPED_TRACE(std::string(row.word));
    bool optionalSeen = false;
    for (const Argument& argument : row.arguments) {
      // Arguments are told apart by position, so once an optional one has been seen, a required
      // one may not follow.
      EXPECT_FALSE(optionalSeen && !argument.optional) << argument.name;
      optionalSeen = optionalSeen || argument.optional;
      EXPECT_FALSE(argument.help.empty()) << argument.name;
    }
    EXPECT_FALSE(row.summary.empty());
  }
  // The word itself is not counted: tap-app needs four arguments and takes a fifth, the fallback
  // point, which agrees with tapApp refusing fewer than five words.
  const CommandRow& tapApp = *protocolRow("tap-app");
  EXPECT_EQ(tapApp.fewestArguments(), 4u);
  EXPECT_EQ(tapApp.mostArguments(), 5u);
  const CommandRow& read = *protocolRow("read");
  EXPECT_EQ(read.fewestArguments(), 0u);
  EXPECT_EQ(read.mostArguments(), 1u);
  EXPECT_EQ(protocolRow("ping")->mostArguments(), 0u);
}

TEST(Protocol, EncodedLineEncodesOnlyTheRowsLabelsAndTexts) {
  struct Case {
    std::string word;
    std::vector<std::string> arguments;
    std::string line;
  };
  // The bundle "com.a b" keeps its space because its position is not marked as encoded, while the
  // type-app text has its space, plus, percent sign and newline turned into %20, %2B, %25 and %0A.
  const std::vector<Case> cases = {
      {"ping", {}, "ping"},
      {"tap", {"0", "Don't Allow"}, "tap 0 Don%27t%20Allow"},
      {"tap-sheet",
       {"com.a b", "1", "Not Now"},
       "tap-sheet com.a b 1 Not%20Now"},
      {"type-app",
       {"com.a", "0,0,1,1", "-1", "E-mail", "a b+c%\n"},
       "type-app com.a 0,0,1,1 -1 E-mail a%20b%2Bc%25%0A"},
      {"swipe-app",
       {"com.a", "0,0,1,1", "0", "-300.5", "10,20"},
       "swipe-app com.a 0,0,1,1 0 -300.5 10,20"},
      // Past the row's last argument words go as they are.
      {"tap", {"0", "A B", "C D"}, "tap 0 A%20B C D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(encodedLine(*protocolRow(c.word), c.arguments), c.line);
  }
}

TEST(Protocol, GiveUpSentencesSayWhatTheClientMayDo) {
  // The limit is passed in by the caller, and a whole number of seconds must print without
  // decimals.
  EXPECT_EQ(giveUpSentence(GiveUpWording::kMayStillLand, "tap-app", 15),
            "the tap-app did not finish within 15 s; it may still land");
  EXPECT_EQ(giveUpSentence(GiveUpWording::kReadAgain, "read-app", 5),
            "the app did not answer the system-window reader within 5 s: a "
            "web page may be holding its main thread; read again");
}

TEST(Protocol, ThePrintedTableHoldsEveryRowsArgumentsAndReplyKeys) {
  const nlohmann::ordered_json table = protocolTable("9.8.7");
  EXPECT_EQ(table.begin().key(), "version");
  EXPECT_EQ(table["version"], "9.8.7");
  ASSERT_EQ(table["commands"].size(), protocol().size());
  for (std::size_t i = 0; i < protocol().size(); ++i) {
    const CommandRow& row = protocol()[i];
    const nlohmann::ordered_json& printed = table["commands"][i];
    SCOPED_TRACE(std::string(row.word));
    EXPECT_EQ(printed["word"], row.word);
    EXPECT_EQ(printed["limit_s"], row.limit);
    ASSERT_EQ(printed["arguments"].size(), row.arguments.size());
    for (std::size_t k = 0; k < row.arguments.size(); ++k) {
      const Argument& argument = row.arguments[k];
      EXPECT_EQ(printed["arguments"][k],
                (nlohmann::ordered_json{{"name", argument.name},
                                        {"kind", kindName(argument.kind)},
                                        {"optional", argument.optional},
                                        {"encoded", argument.encoded()}}));
    }
    // Each key the row lists is one its reply sentence names.
    std::vector<std::string> keys;
    for (const auto& key : printed["replies"]) {
      keys.push_back(key.get<std::string>());
      EXPECT_NE(row.replies.find(keys.back()), std::string_view::npos)
          << keys.back();
    }
    EXPECT_EQ(keys.size(), row.replyKeys.size());
  }
  EXPECT_EQ(table["commands"][6]["arguments"][4],
            (nlohmann::ordered_json{{"name", "x,y"},
                                    {"kind", "point"},
                                    {"optional", true},
                                    {"encoded", false}}));
  EXPECT_EQ(table["commands"][7]["arguments"][2]["kind"], "distance");
  EXPECT_EQ(table["commands"][8]["arguments"][4]["kind"], "text");
}

}  // namespace
}  // namespace pelmot::command
