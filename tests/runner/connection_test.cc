// The pieces of the line protocol, over socket pairs.
#include "runner/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unix_socket.h"

namespace pelmot::runner {
namespace {

using command::Reply;

// A connected pair: the test writes to `client`, the code reads `server`.
class SocketPair {
 public:
  // A failed socketPair() leaves both descriptors empty. A constructor cannot use ASSERT, so each
  // test asserts ok() before it reads or writes.
  SocketPair() {
    platform::Result<
        std::pair<platform::os::Descriptor, platform::os::Descriptor>>
        pair = platform::os::socketPair();
    if (pair.ok()) {
      client_ = std::move(pair->first);
      server_ = std::move(pair->second);
    }
  }
  bool ok() const { return client_ && server_; }
  int client() const { return client_.get(); }
  int server() const { return server_.get(); }
  void write(const std::string& bytes) {
    (void)platform::os::sendAll(client_.get(), bytes);
  }
  // Ends only the client's sending side: the reader sees the end of input while both descriptors
  // stay open.
  void halfClose() { platform::os::halfClose(client_.get()); }

 private:
  platform::os::Descriptor client_;
  platform::os::Descriptor server_;
};

// Leading spaces are skipped, while a tab or newline stays part of the word. A line of nothing but
// spaces gives an empty word.
TEST(CommandWord, FirstPieceCutAtSpacesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ping", "ping"},
      {"ping extra words", "ping"},
      {"   ping", "ping"},
      {"ping\tx", "ping\tx"},
      {"ping\nread", "ping\nread"},
      {"", ""},
      {"   ", ""},
      {"tap-sheet com.a 0 OK", "tap-sheet"},
  };
  for (const auto& [line, word] : cases) {
    EXPECT_EQ(commandWord(line), word) << "line [" << line << "]";
  }
}

TEST(ReadLine, EndsAtNewlineHalfCloseOrSilence) {
  struct Case {
    std::string sent;
    bool halfClose;
    std::string line;
  };
  // White space goes from both ends, the Unicode separators included, but a newline inside the
  // text stays. A stray 0xff byte becomes U+FFFD. The literals are split because a hex escape
  // would otherwise take the following "b" as another digit.
  const std::vector<Case> cases = {
      {"ping\n", false, "ping"},
      {"  ping \t\r\n", false, "ping"},
      {"ping", true, "ping"},
      {"ping\nread\n", false, "ping\nread"},
      {"a\xff"
       "b\n",
       false,
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x80\xa8ping\xc2\x85\n", false, "ping"},  // U+2028, U+0085
      {"", true, ""},
      {"ping", false, "ping"},  // ends after the (short) silence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    SocketPair pair;
    ASSERT_TRUE(pair.ok());
    pair.write(c.sent);
    if (c.halfClose) pair.halfClose();
    // Only the last case has neither newline nor half-close and must wait out the 0.2 s, which is
    // short to keep the test quick.
    const CommandLine line = readLine(pair.server(), 0.2);
    EXPECT_FALSE(line.tooLong);
    EXPECT_EQ(line.text, c.line);
  }
}

TEST(ReadLine, StopsPastTheCap) {
  struct Case {
    std::size_t bytes;
    bool newline;
    bool tooLong;
  };
  // The cap counts text without its newline: 10000 bytes plus a newline pass, though 10001 were
  // sent, while 10001 bytes of text are too long either way.
  const std::size_t cap = 10000;
  const std::vector<Case> cases = {
      {cap, true, false},
      {cap, false, false},
      {cap + 1, false, true},
      {cap + 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.newline ? " with" : " without") +
                 " newline");
    SocketPair pair;
    ASSERT_TRUE(pair.ok());
    // Writing from a second thread means that a send blocked on a full socket buffer cannot keep
    // the reader from starting.
    std::thread writer([&] {
      pair.write(std::string(c.bytes, 'x') + (c.newline ? "\n" : ""));
      // Lets the cases without a newline end at once instead of after 2 s of silence.
      pair.halfClose();
    });
    const CommandLine line = readLine(pair.server(), 2.0, cap);
    // The thread uses `pair` and `c` by reference, so it must finish before this iteration ends.
    writer.join();
    EXPECT_EQ(line.tooLong, c.tooLong);
    if (!c.tooLong) {
      EXPECT_EQ(line.text.size(), c.bytes);
    }
  }
}

TEST(EncodeReply, CompactObjectOrTheFixedFallback) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string fallback = "{\"ok\":false}\n";
  // Keys come out sorted, not in the order given, so "ms" precedes "ok".
  EXPECT_EQ(encodeReply(Reply{{"ok", true}, {"ms", 3}}),
            "{\"ms\":3,\"ok\":true}\n");
  EXPECT_EQ(encodeReply(Reply{{"ok", true}, {"a", {{"b", "c d"}}}}),
            "{\"a\":{\"b\":\"c d\"},\"ok\":true}\n");
  // JSON has no infinity or NaN. One such number, at the top or nested in an array or object,
  // replaces the whole reply with the fallback.
  EXPECT_EQ(encodeReply(Reply{{"ok", true}, {"x", inf}}), fallback);
  EXPECT_EQ(encodeReply(Reply{{"ok", true}, {"x", {1.0, std::nan("")}}}),
            fallback);
  EXPECT_EQ(encodeReply(Reply{{"ok", true}, {"x", {{"y", -inf}}}}), fallback);
  // Text that is not UTF-8 is mended, not refused: a reply that cannot be
  // sent at all would hide whatever else it says.
  EXPECT_EQ(encodeReply(Reply{{"ok", true}, {"x", "bad \xff text"}}),
            "{\"ok\":true,\"x\":\"bad \xef\xbf\xbd text\"}\n");
  // A default reply is null, and neither null nor an array is an object, so both get the fallback.
  EXPECT_EQ(encodeReply(Reply()), fallback);
  EXPECT_EQ(encodeReply(Reply::array({1, 2})), fallback);
}

}  // namespace
}  // namespace pelmot::runner
