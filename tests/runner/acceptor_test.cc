// The acceptor on its own, on a real socket with short limits: when a line
// ends, and what becomes of every connection when accepting ends.
#include "runner/acceptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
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

// The sanitizers slow every thread several times over.
#if defined(PELMOT_ADDRESS_SANITIZER) || defined(PELMOT_THREAD_SANITIZER)
constexpr int kSlower = 5;
#else
constexpr int kSlower = 1;
#endif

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

  // An acceptor on a fresh socket whose deliveries are kept; the first one
  // waits at `gate_` when `holdFirst`.
  void start(Acceptor::Settings settings, bool holdFirst = false) {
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
    ASSERT_TRUE(acceptor_->start());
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

}  // namespace
}  // namespace pelmot::runner
