// The pelmot program against servers no runner is: replies that are not
// one JSON line, replies without an end, and servers that take no
// connection or never answer. Each ends in exit 3 ("no reply") within the
// time --timeout gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/unix_socket.h"
#include "tests/support/runner_process.h"
#include "tests/support/stand_in_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using pelmot::platform::os::Descriptor;
using pelmot::testing::ProgramOutcome;

class ClientExchange : public pelmot::testing::RunnerProcessTest {
 protected:
  ClientExchange() : RunnerProcessTest("pelmot-client") {}

  // Connections to `path` that fill its queue of waiting connections.
  std::vector<Descriptor> fillQueue(const std::string& path) {
    // Zeroed first, so that copying at most one byte less than the array leaves the path
    // terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::vector<Descriptor> waiting;
    for (int k = 0; k < 4096; ++k) {
      // Non-blocking, so that connecting to a full queue fails at once with EAGAIN instead of
      // waiting for room.
      Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) != 0) {
        EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
        return waiting;
      }
      waiting.push_back(std::move(fd));
    }
    ADD_FAILURE() << "the queue never filled";
    return waiting;
  }

  // `pelmot --timeout S ARGS...` and how long it took, in seconds.
  std::pair<ProgramOutcome, double> timed(const std::vector<std::string>& args,
                                          const std::string& seconds) {
    std::vector<std::string> all{"--timeout", seconds};
    all.insert(all.end(), args.begin(), args.end());
    // The time covers the whole child process, its start and exit too, so callers allow well over
    // the timeout itself: 3.0 seconds for 0.5.
    const auto start = Clock::now();
    ProgramOutcome outcome = client(all);
    return {outcome,
            std::chrono::duration<double>(Clock::now() - start).count()};
  }
};

TEST_F(ClientExchange, MalformedRepliesAreNoReply) {
  struct Case {
    std::string what;
    std::string bytes;
    std::string err;
  };
  // JSON has no NaN, so that line fails to parse as a whole and gives the same error as an array.
  const std::vector<Case> cases = {
      {"no newline", R"({"ok":true,"ms":0})", "cut off before its newline"},
      {"two lines", "{\"ok\":true,\"ms\":0}\n{\"ok\":true}\n",
       "more than one line"},
      {"a blank line after it", "{\"ok\":true,\"ms\":0}\n\n",
       "more than one line"},
      {"no ok", "{\"ms\":0}\n", "no \"ok\" true or false"},
      {"ok not a boolean", "{\"ok\":1,\"ms\":0}\n", "no \"ok\" true or false"},
      {"NaN", "{\"ok\":true,\"ms\":NaN}\n", "not a JSON object"},
      {"an array", "[{\"ok\":true}]\n", "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Bound anew at the same path on each turn; binding fails while the old socket file exists,
    // hence the unlink that ends the turn.
    pelmot::testing::StandInServer server(
        socket_, [&](const std::string&) { return c.bytes; });
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ping"},
          std::vector<std::string>{"draw", "com.a", "0,0,390,844"}}) {
      SCOPED_TRACE(args.front());
      const ProgramOutcome outcome = client(args);
      EXPECT_EQ(outcome.status, 3) << outcome.err;
      EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    }
    ::unlink(socket_.c_str());
  }
  // A whole reply still passes, for both.
  pelmot::testing::StandInServer server(socket_, [](const std::string&) {
    return std::string("{\"ok\":true,\"elements\":[],\"ms\":0}\n");
  });
  EXPECT_EQ(client({"ping"}).status, 0);
  EXPECT_EQ(client({"draw", "com.a", "0,0,390,844"}).status, 0);
}

TEST_F(ClientExchange, AServerThatTakesNoConnection) {
  // Even with a backlog of 0 Linux queues a connection, so the queue must still be filled before
  // the client has to wait.
  auto listening = pelmot::platform::os::listenOn(socket_, 0);
  ASSERT_OK(listening);
  const std::vector<Descriptor> waiting = fillQueue(socket_);
  const auto [outcome, took] = timed({"ping"}, "0.5");
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_NE(outcome.err.find("in time"), std::string::npos) << outcome.err;
  EXPECT_LT(took, 3.0);
}

TEST_F(ClientExchange, APausedRunnerWithAFullQueue) {
  startRunner({"--fast"});
  ASSERT_TRUE(waitUntilServing()) << runnerErrors();
  ASSERT_EQ(::kill(runner_, SIGSTOP), 0);
  int status = 0;
  // The signal may take effect after kill returns. Waiting for the stop keeps the runner from
  // accepting connections while the queue is being filled.
  ASSERT_EQ(::waitpid(runner_, &status, WUNTRACED), runner_);
  ASSERT_TRUE(WIFSTOPPED(status));
  const std::vector<Descriptor> waiting = fillQueue(socket_);
  const auto [full, tookFull] = timed({"ping"}, "0.5");
  EXPECT_EQ(full.status, 3) << full.err;
  EXPECT_LT(tookFull, 3.0);
  ::kill(runner_, SIGCONT);
  // The silent connections are still open and ahead in the queue, so this ping succeeds only if
  // the resumed runner gets past them.
  EXPECT_EQ(client({"ping"}).status, 0);
  EXPECT_EQ(stopRunner(), 0);
}

TEST_F(ClientExchange, AReplyWithoutAnEndIsCutAtTheBound) {
  auto listening = pelmot::platform::os::listenOn(socket_);
  ASSERT_OK(listening);
  const int listener = listening->get();
  std::thread streaming([listener] {
    const pelmot::platform::os::Accepted next =
        pelmot::platform::os::acceptOn(listener);
    if (next.result != pelmot::platform::os::Acceptance::kConnected) return;
    // Without a newline the reply never ends; 256 of these 64 KiB chunks make the 16 MiB at which
    // the client gives up.
    const std::string chunk(65536, 'x');
    // 256 MiB at most, for as long as the client reads.
    for (int k = 0; k < 4096; ++k) {
      if (!pelmot::platform::os::sendAll(next.connection.get(), chunk)) return;
    }
  });
  // The timeout is twice the 10 seconds allowed below, so only the size bound can end the client
  // soon enough.
  const auto [outcome, took] = timed({"ping"}, "20");
  streaming.join();
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_NE(outcome.err.find("longer than 16 MiB"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_LT(took, 10.0);
}

}  // namespace
