// The runner's command table as the protocol's rows with their bodies, and
// the give-up wording as a row's property.
#include "runner/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "command/protocol.h"
#include "platform/sim/clock.h"
#include "runner/work.h"
#include "tests/support/command_context.h"
#include "tests/support/processes.h"

namespace pelmot::runner {
namespace {

using command::GiveUpWording;
using command::Reply;

const Settings kNoSettings;

// A word of the protocol without a body, or a row the table does not say
// as the protocol does, fails here.
TEST(CommandTable, EveryProtocolWordHasItsRowAndEveryJobItsBody) {
  const std::vector<Command> table = commandTable(kNoSettings);
  const auto& protocol = command::protocol();
  ASSERT_EQ(table.size(), protocol.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& row = table[i];
    const command::CommandRow& fact = protocol[i];
    SCOPED_TRACE(row.word);
    EXPECT_EQ(row.word, fact.word);
    EXPECT_EQ(row.limit, fact.limit);
    EXPECT_EQ(row.marks, fact.marks);
    const bool job = fact.handling == command::Handling::kJob;
    EXPECT_EQ(row.handler == Handler::kJob, job);
    EXPECT_EQ(static_cast<bool>(row.body), job) << "a job without a body";
    if (job) {
      EXPECT_EQ(row.giveUp, fact.giveUp);
    }
  }
}

// What a body says to too few words is its row's synopsis.
TEST(CommandTable, EachBodyAnswersTooFewWordsWithItsRowsSynopsis) {
  auto context = testing::contextFor(
      testing::slurp(std::string(PELMOT_SOURCE_DIR) + "/scenes/demo.json"),
      std::string(PELMOT_SOURCE_DIR) + "/scenes");
  ASSERT_NE(context, nullptr);
  for (const Command& row : commandTable(kNoSettings)) {
    const command::CommandRow& fact = *command::protocolRow(row.word);
    if (!row.body || fact.fewestArguments() == 0) continue;
    SCOPED_TRACE(row.word);
    EXPECT_EQ(row.body(*context, row.word), command::usage(row.word));
  }
}

// The wording follows what the row says, whatever the job is called.
TEST(CommandTable, TheGiveUpIsWordedAsTheRowSays) {
  platform::sim::SimClock clock{platform::sim::ClockMode::kVirtual};
  Work work{clock};
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop) work.serveOne(0.02);
  });
  const Reply action = work.ask("slow", 15, GiveUpWording::kMayStillLand, [&] {
    clock.advance(16);
    return Reply{{"ok", true}};
  });
  const Reply reading = work.ask("tap", 15, GiveUpWording::kReadAgain, [&] {
    clock.advance(16);
    return Reply{{"ok", true}};
  });
  stop = true;
  server.join();
  EXPECT_EQ(action["error"],
            "the slow did not finish within 15 s; it may still land");
  EXPECT_EQ(reading, Work::gaveUpReply("tap", 15, GiveUpWording::kReadAgain));
  EXPECT_NE(reading["error"].get<std::string>().find("read again"),
            std::string::npos);
}

}  // namespace
}  // namespace pelmot::runner
