// The plain `ping` reply written without a JSON tree, against the general
// encoder, for versions that need escaping or repair.
#include "runner/ping_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/connection.h"

namespace pelmot::runner {
namespace {

using command::Reply;
using namespace std::string_literals;

TEST(PingReply, SameReplyAsTheGeneralEncoder) {
  struct Case {
    std::string version;   // as the environment gives it
    std::string expected;  // as the reply must echo it
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"1.2.3", "1.2.3"},
      {"say \"hi\"", "say \"hi\""},
      {"C:\\path\\", "C:\\path\\"},
      {"nul\0tab\tnl\nesc\x1b del\x7f"s, "nul\0tab\tnl\nesc\x1b del\x7f"s},
      {"\xf0\x9f\x98\x80 \xc3\xa9t\xc3\xa9 \xe2\x80\xa8", "😀 été \u2028"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"cut \xe2\x82", "cut \uFFFD"},
      {"overlong \xc0\xaf", "overlong \uFFFD\uFFFD"},
      {"surrogate \xed\xa0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
      {"\x80\"\\\x01", "\uFFFD\"\\\x01"},
  };
  for (const Case& c : cases) {
    for (const long long ms : {0LL, 7LL, 86400000LL}) {
      SCOPED_TRACE(testing::Message()
                   << "version " << testing::PrintToString(c.version) << ", ms "
                   << ms);
      const PingReply ping(c.version, 4242);
      EXPECT_EQ(ping.version(), c.expected);
      const Reply general = {
          {"ok", true}, {"pid", 4242}, {"version", c.expected}, {"ms", ms}};
      const std::string bytes = ping.encode(ms);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes.back(), '\n');
      EXPECT_EQ(bytes.find('\n'), bytes.size() - 1) << "one line";
      EXPECT_EQ(Reply::parse(bytes), general);
      // Not only the same JSON: the very bytes the general encoder writes.
      EXPECT_EQ(bytes, encodeReply(general));
    }
  }
}

TEST(PingReply, TreeHoldsTheFixedKeysForRepliesWithMore) {
  const PingReply ping("v\xff", 17);
  EXPECT_EQ(ping.tree(),
            (Reply{{"ok", true}, {"pid", 17}, {"version", "v\uFFFD"}}));
}

}  // namespace
}  // namespace pelmot::runner
