#include "screen/app_snapshots.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "command/words.h"
#include "screen/arguments.h"
#include "tests/support/command_context.h"

namespace pelmot::screen {
namespace {

// Apps given without a state count as in front: the tests expect them to be tried even when they
// are not first in the list.
constexpr char kScene[] = R"({"apps": [
  {"bundle": "com.example.back", "state": 3, "tree": [
    {"type": "staticText", "label": "back"}]},
  {"bundle": "com.example.suspended", "state": 2},
  {"bundle": "com.example.broken", "snapshot_fails": true},
  {"bundle": "com.example.front", "tree": [
    {"type": "staticText", "label": "front"}]},
  {"bundle": "com.example.last"},
  {"bundle": "com.example.behind", "state": 3}]})";

class AppSnapshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::contextFor(kScene);
    ASSERT_TRUE(context_);
  }
  // The positions read, with the label of each snapshot's first child.
  std::vector<std::string> readAll(const std::string& word,
                                   const AppMarks* marks,
                                   std::size_t stopAfter = 99) {
    std::vector<std::string> seen;
    eachAppSnapshot(apps(context_->platform(), command::splitAtCommas(word)),
                    marks,
                    [&](std::size_t i, const platform::Snapshot& snapshot) {
                      seen.push_back(std::to_string(i) + " " +
                                     (snapshot.children.empty()
                                          ? std::string()
                                          : snapshot.children[0].label));
                      return seen.size() < stopAfter;
                    });
    return seen;
  }
  std::unique_ptr<testing::TestContext> context_;
};

TEST_F(AppSnapshotsTest, FirstAppInAnyStateTheOthersOnlyInFront) {
  const AppMarks marks{*context_, "reading"};
  const std::string word =
      "com.example.back,com.example.suspended,com.example.broken,"
      "com.example.not-installed,com.example.front,com.example.behind";
  EXPECT_EQ(readAll(word, &marks),
            (std::vector<std::string>{"0 back", "4 front"}));
  // The number after "skipped" is the app's state, 1 for the one not installed. App 0 is in state
  // 3 and still read, while app 5 is skipped for that same state, because only the first place is
  // exempt.
  EXPECT_EQ(context_->marks(), (std::vector<std::string>{
                                   "reading app0 snapshot",
                                   "reading app0 read",
                                   "reading app1 skipped 2",
                                   "reading app2 snapshot",
                                   "reading app2 nil",
                                   "reading app3 skipped 1",
                                   "reading app4 snapshot",
                                   "reading app4 read",
                                   "reading app5 skipped 3",
                               }));
}

TEST_F(AppSnapshotsTest, StopsWhenTheReaderHasWhatItWants) {
  const AppMarks marks{*context_, "k"};
  // The repeated bundle is dropped by apps, which leaves two handles. The second could be read, so
  // the lack of app1 marks shows that the false returned by the callback ended the walk.
  EXPECT_EQ(readAll("com.example.front,com.example.last,com.example.front",
                    &marks, 1),
            std::vector<std::string>{"0 front"});
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{"k app0 snapshot", "k app0 read"}));
}

TEST_F(AppSnapshotsTest, WithoutMarksReadsTheSameAndMarksNothing) {
  EXPECT_EQ(
      readAll("com.example.broken,com.example.front,com.example.back", nullptr),
      std::vector<std::string>{"1 front"});
  EXPECT_TRUE(context_->marks().empty());
  // A first app that cannot be read is passed over like any other.
  EXPECT_EQ(readAll("com.example.not-installed", nullptr),
            std::vector<std::string>{});
}

// A context whose job is to stop once told.
class StoppingContext : public testing::TestContext {
 public:
  using TestContext::TestContext;
  bool stopping() override { return stop; }
  bool stop = false;
};

TEST(AppSnapshots, EndsBetweenAppsOnceTheJobIsToStopWhenAskedTo) {
  for (const bool stops : {true, false}) {
    SCOPED_TRACE(stops);
    StoppingContext context(testing::deviceFor(kScene));
    const AppMarks marks{context, "r", stops};
    std::vector<std::size_t> read;
    eachAppSnapshot(
        apps(context.platform(),
             command::splitAtCommas("com.example.front,com.example.last")),
        &marks, [&](std::size_t i, const platform::Snapshot&) {
          read.push_back(i);
          context.stop = true;
          return true;
        });
    const std::vector<std::size_t> expected =
        stops ? std::vector<std::size_t>{0} : std::vector<std::size_t>{0, 1};
    EXPECT_EQ(read, expected);
    EXPECT_EQ(context.marks().size(), stops ? 2u : 4u);
  }
}

TEST_F(AppSnapshotsTest, NullHandlesArePassedOver) {
  const AppMarks marks{*context_, "r"};
  // A null handle in first place is tried and marked nil, as the first place is tried in whatever
  // state; a later one counts as state 0 and is skipped.
  Apps list = {nullptr, nullptr,
               context_->platform().application("com.example.front")};
  std::vector<std::size_t> read;
  eachAppSnapshot(list, &marks, [&](std::size_t i, const platform::Snapshot&) {
    read.push_back(i);
    return true;
  });
  EXPECT_EQ(read, std::vector<std::size_t>{2});
  EXPECT_EQ(context_->marks(),
            (std::vector<std::string>{"r app0 snapshot", "r app0 nil",
                                      "r app1 skipped 0", "r app2 snapshot",
                                      "r app2 read"}));
}

}  // namespace
}  // namespace pelmot::screen
