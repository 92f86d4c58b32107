// The acceptor on its own, on a real socket with short limits: when a line
// ends, and what becomes of every connection when accepting ends.
#include "runner/acceptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unix_socket.h"
#include "tests/support/sanitizers.h"
#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

namespace os = platform::os;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using pelmot::testing::kSlower;

// What reached `deliver`, in order, with the time it came.
struct Delivered {
  std::string text;
  bool cut = false;
  Clock::time_point at;
};

class AcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    path_ = dir_.path() + "/a.sock";
  }
  // Before the deliveries' record goes: the stop delivers what is open.
  void TearDown() override {
    if (acceptor_) acceptor_->stop();
  }

  // An acceptor on a fresh socket whose deliveries are kept; the first one
  // waits at `gate_` when `holdFirst`. `ready` as start() takes it.
  void start(Acceptor::Settings settings, bool holdFirst = false,
             const std::function<void()>& ready = {}) {
    platform::Result<os::Descriptor> listening = os::listenOn(path_);
    ASSERT_OK(listening);
    settings.owner = ::geteuid();
    acceptor_ = std::make_unique<Acceptor>(
        std::move(*listening), settings,
        [this, holdFirst](std::shared_ptr<os::Descriptor>, CommandLine line) {
          const bool first = deliveries_++ == 0;
          {
            std::lock_guard<std::mutex> hold(lock_);
            delivered_.push_back({line.text, line.cut, Clock::now()});
          }
          if (first && holdFirst) gate_.acquire();
        });
    ASSERT_TRUE(acceptor_->start(ready));
  }

  std::vector<Delivered> delivered() {
    std::lock_guard<std::mutex> hold(lock_);
    return delivered_;
  }

  os::Descriptor connected() {
    platform::Result<os::Descriptor> fd = os::connectTo(path_);
    EXPECT_OK(fd);
    return fd.ok() ? std::move(*fd) : os::Descriptor();
  }

  testing::TempDir dir_{"pelmot-acceptor"};
  std::string path_;
  std::unique_ptr<Acceptor> acceptor_;
  std::binary_semaphore gate_{0};
  std::atomic<int> deliveries_{0};
  std::mutex lock_;
  std::vector<Delivered> delivered_;
};

// A sender that keeps a byte coming holds its connection open no longer
// than the whole-line limit after its connect; a silent one no longer than
// the silence limit.
TEST_F(AcceptorTest, ALineEndsAtTheWholeLineLimitHoweverItTrickles) {
  Acceptor::Settings settings;
  settings.silenceSeconds = 0.6;
  settings.wholeLineSeconds = 0.3;
  start(settings);
  os::Descriptor client = connected();
  const Clock::time_point connect = Clock::now();
  // A byte every 50 ms for 2 s: each one well within the silence limit.
  std::atomic<bool> done{false};
  std::thread trickling([&] {
    for (int i = 0; i < 40 && !done; ++i) {
      (void)os::sendAll(client.get(), "a");
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  while (deliveries_ == 0 && Clock::now() - connect < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  done = true;
  trickling.join();
  const std::vector<Delivered> lines = delivered();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GE(lines[0].at - connect, milliseconds(300));
  EXPECT_LT(lines[0].at - connect, milliseconds(300 + 400 * kSlower));
  EXPECT_FALSE(lines[0].text.empty());
  EXPECT_EQ(lines[0].text.find_first_not_of('a'), std::string::npos);
  EXPECT_FALSE(lines[0].cut);
}

// At the end, the connections still waiting in the listen backlog are
// taken too, and every open line goes on marked as cut, so that each
// client gets a reply rather than an empty close.
TEST_F(AcceptorTest, AtTheStopEveryWaitingAndOpenConnectionIsDelivered) {
  start(Acceptor::Settings{}, /*holdFirst=*/true);
  // Taken while silent, so that its line ends in a round of its own; its
  // delivery then holds the acceptor's thread while others connect.
  os::Descriptor first = connected();
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(os::sendAll(first.get(), "first\n"));
  while (deliveries_ == 0) std::this_thread::sleep_for(milliseconds(1));
  os::Descriptor partial = connected();
  ASSERT_TRUE(os::sendAll(partial.get(), "ping"));
  os::Descriptor silent = connected();
  std::thread stopping([&] { acceptor_->stop(); });
  // The stop is asked for before the held delivery returns.
  std::this_thread::sleep_for(milliseconds(100));
  gate_.release();
  stopping.join();
  std::vector<Delivered> lines = delivered();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "first");
  EXPECT_FALSE(lines[0].cut);
  std::vector<std::pair<std::string, bool>> rest{{lines[1].text, lines[1].cut},
                                                 {lines[2].text, lines[2].cut}};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::pair<std::string, bool>>{{"", true},
                                                             {"ping", true}}));
}

// What start() is told to say once the loops are in place (that the
// runner listens) comes before any connection is taken: a client that
// connected meanwhile is delivered only after it.
TEST_F(AcceptorTest, NoConnectionIsTakenBeforeTheReadyCallHasReturned) {
  std::atomic<bool> told{false};
  std::atomic<bool> deliveredFirst{false};
  std::thread client;
  start(Acceptor::Settings{}, false, [&] {
    client = std::thread([this] {
      os::Descriptor fd = connected();
      (void)os::sendAll(fd.get(), "ping\n");
      std::this_thread::sleep_for(milliseconds(300));
    });
    // Time enough for a loop that did not wait to take the connection.
    std::this_thread::sleep_for(milliseconds(100));
    deliveredFirst = deliveries_ > 0;
    told = true;
  });
  client.join();
  EXPECT_TRUE(told);
  EXPECT_FALSE(deliveredFirst);
  EXPECT_EQ(deliveries_, 1);
}

// However the connections are spread over the loops, the bound counts them
// all: with three silent connections held, every further one is refused,
// and once a held one ends, one more is taken.
TEST_F(AcceptorTest, TheBoundCountsTheConnectionsOfEveryLoop) {
  Acceptor::Settings settings;
  settings.loops = kMostLoops;
  settings.mostOpen = 3;
  settings.refusal = "full\n";
  // The held ones must outlast the looking, however slow.
  settings.silenceSeconds = 60;
  settings.wholeLineSeconds = 60;
  start(settings);
  constexpr int kConnections = 12;
  std::vector<os::Descriptor> clients;
  for (int i = 0; i < kConnections; ++i) clients.push_back(connected());
  // A refused one hears "full" and its end at once; a held one nothing.
  std::vector<std::size_t> held;
  int refused = 0;
  const Clock::time_point until = Clock::now() + milliseconds(1500 * kSlower);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    std::string heard;
    char chunk[64];
    for (;;) {
      os::Watched watched{clients[i].get()};
      const auto left =
          std::chrono::duration_cast<milliseconds>(until - Clock::now());
      os::waitForInput(std::span(&watched, 1), std::max(left, milliseconds(1)));
      if (!watched.ready) break;
      const os::ReceivedNow got = os::receiveNow(clients[i].get(), chunk);
      if (got.result != os::Received::kData) break;
      heard.append(chunk, got.size);
    }
    if (heard == "full\n") {
      ++refused;
    } else {
      EXPECT_EQ(heard, "");
      held.push_back(i);
    }
  }
  EXPECT_EQ(refused, kConnections - 3);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(deliveries_, 0);
  // One held line ends; then there is room for one more.
  ASSERT_TRUE(os::sendAll(clients[held[0]].get(), "done\n"));
  while (deliveries_ == 0) std::this_thread::sleep_for(milliseconds(1));
  os::Descriptor next = connected();
  ASSERT_TRUE(os::sendAll(next.get(), "next\n"));
  while (deliveries_ < 2) std::this_thread::sleep_for(milliseconds(1));
  std::vector<std::string> texts;
  for (const Delivered& each : delivered()) texts.push_back(each.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"done", "next"}));
}

// Many clients at once, their lines whole at the connect or sent in two
// pieces: every line is delivered once, none lost or doubled, whichever
// loop took it.
TEST_F(AcceptorTest, EveryLineOfAFloodIsDeliveredOnce) {
  Acceptor::Settings settings;
  settings.loops = kMostLoops;
  start(settings);
  constexpr int kClients = 16;
  constexpr int kEach = 40;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([this, c] {
      for (int n = 0; n < kEach; ++n) {
        os::Descriptor fd = connected();
        const std::string line = std::to_string(c) + "-" + std::to_string(n);
        if (n % 2 == 0) {
          (void)os::sendAll(fd.get(), line + "\n");
        } else {
          (void)os::sendAll(fd.get(), line.substr(0, 1));
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          (void)os::sendAll(fd.get(), line.substr(1) + "\n");
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  while (deliveries_ < kClients * kEach && Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::vector<std::string> texts;
  for (const Delivered& each : delivered()) texts.push_back(each.text);
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> sent;
  for (int c = 0; c < kClients; ++c) {
    for (int n = 0; n < kEach; ++n) {
      sent.push_back(std::to_string(c) + "-" + std::to_string(n));
    }
  }
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(texts, sent);
}

}  // namespace
}  // namespace pelmot::runner
