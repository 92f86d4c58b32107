// Progress marks and the rule that decides whether a reply carries them.
#include "runner/marks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

using command::Reply;
using platform::WallTime;
using Strings = std::vector<std::string>;

// A fixed start keeps the expected times exact and independent of the real clock.
const WallTime kStart = WallTime(std::chrono::seconds(1'700'000'000));

WallTime after(double seconds) {
  return platform::plusSeconds(kStart, seconds);
}

TEST(Marks, TextSpaceAndWholeMillisecondsSinceTheStart) {
  Marks marks;
  marks.start(kStart);
  marks.mark("begin", after(1.2345));
  marks.mark("snapshot app 0", after(0.0009));
  marks.mark("", after(2));
  // Milliseconds are cut, not rounded: 1.2345 s gives 1234 and 0.0009 s gives 0. Marks keep the
  // order they were made in, even when a later one has an earlier time, and an empty text still
  // leaves its space.
  EXPECT_EQ(marks.list(), (Strings{"begin 1234", "snapshot app 0 0", " 2000"}));
}

TEST(Marks, NothingIsRecordedBeforeAListIsStarted) {
  Marks marks;
  marks.mark("read-app", after(1));
  EXPECT_EQ(marks.list(), Strings{});
  marks.start(after(5));
  marks.mark("type", after(5.5));
  // The mark made before the start is gone, and time counts from the start given: 5.5 less 5 is
  // 500 ms.
  EXPECT_EQ(marks.list(), Strings{"type 500"});
}

TEST(Marks, StartingAgainEmptiesTheListAndRestartsTheTime) {
  Marks marks;
  marks.start(kStart);
  marks.mark("old", after(1));
  marks.start(after(10));
  marks.mark("new", after(10.25));
  // Counted from the second start: 10.25 less 10 is 250 ms.
  EXPECT_EQ(marks.list(), Strings{"new 250"});
}

TEST(Marks, AListHoldsAtMostTwoHundred) {
  Marks marks;
  marks.start(kStart);
  for (int i = 0; i < 250; ++i) {
    // Appended rather than "m" + ...: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about the operator+ form.
    std::string text = "m";
    text += std::to_string(i);
    marks.mark(text, after(0));
  }
  const Strings list = marks.list();
  // Fatal on a mismatch, since front() and back() of an empty list are undefined. A full list
  // keeps its first 200 marks, m0 to m199, and drops those that come later.
  ASSERT_EQ(list.size(), Marks::kMax);
  EXPECT_EQ(list.front(), "m0 0");
  EXPECT_EQ(list.back(), "m199 0");
}

TEST(MarksRule, FailedOrSlowRepliesCarryTheMarks) {
  struct Case {
    std::string reply;
    double elapsed;
    bool carries;
  };
  // A reply goes without marks only when "ok" is the boolean true and the time is not past the
  // limit of 10 s; exactly 10 still counts as in time. The string "true" or a missing "ok" counts
  // as a failure.
  const std::vector<Case> cases = {
      {R"({"ok":true,"typed":"Email"})", 3, false},
      {R"({"ok":true})", 10, false},
      {R"({"ok":true})", 12, true},
      {R"({"ok":false,"error":"x"})", 0.1, true},
      {R"({"ok":false,"busy":true})", 0, true},
      {R"({"ok":"true"})", 1, true},
      {R"({"typed":"Email"})", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply + " after " + std::to_string(c.elapsed));
    Marks marks;
    marks.start(kStart);
    marks.mark("tap", after(0));
    Reply reply = Reply::parse(c.reply);
    marks.applyTo(reply, c.elapsed, 10.0);
    if (c.carries) {
      EXPECT_EQ(reply["marks"], Reply::array({"tap 0"}));
    } else {
      EXPECT_FALSE(reply.contains("marks"));
    }
  }
}

TEST(MarksRule, MarksStampedAfterTheReplyWasSettledAreLeftOut) {
  // A body that ran past its give-up marks on; the give-up reply, settled
  // at 40 s, shows only what happened by then, the mark at 40 s included.
  Marks marks;
  marks.start(kStart);
  marks.mark("keys sent", after(39.5));
  marks.mark("bar tap app0", after(40));
  marks.mark("bar tapped", after(40.001));
  Reply reply = Reply::parse(R"({"ok":false,"busy":true,"gave_up":true})");
  // The elapsed 40 s is also the cut-off for marks: 40000 ms is kept and 40001 is not.
  marks.applyTo(reply, 40, 40);
  EXPECT_EQ(reply["marks"],
            Reply::array({"keys sent 39500", "bar tap app0 40000"}));
  // The cut applies to the reply alone; the list still holds all three.
  EXPECT_EQ(marks.list().size(), 3u);
}

TEST(MarksRule, AFailureWithoutMarksGetsAnEmptyList) {
  Marks marks;
  marks.start(kStart);
  Reply reply = {{"ok", false}, {"error", "usage"}};
  // No time has passed, so the failure alone brings in the key, as an empty array rather than left
  // out.
  marks.applyTo(reply, 0, 10.0);
  EXPECT_REPLY(reply, R"({"ok":false,"error":"usage","marks":[]})");
}

}  // namespace
}  // namespace pelmot::runner
