// The runner program's signal handling on its own, each case in a child
// process of its own, so that the test's process keeps its signals.
#include "tools/signal_stop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelmot::tools {
namespace {

using std::chrono::milliseconds;

// Runs `body` in a child process and gives its exit status (-1 when it did
// not exit by itself within 10 s).
int inChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(body());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to 5 s until `stop` has taken a signal.
bool took(SignalStop& stop) {
  for (int i = 0; i < 1000 && !stop.received(); ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return stop.received();
}

// A signal that came before there was anything to stop is not lost: the
// stop attached after it is asked for at once, and only once.
TEST(SignalStop, ASignalBeforeTheStopIsAttachedStopsItAtOnce) {
  const int status = inChild([] {
    SignalStop signals;
    ::kill(::getpid(), SIGTERM);
    if (!took(signals)) return 10;
    std::atomic<int> stops{0};
    signals.attach([&stops] { ++stops; });
    signals.attach({});
    return stops == 1 ? 0 : 11;
  });
  EXPECT_EQ(status, 0) << "10 no signal taken, 11 the stop was not asked";
}

// One signal asks for the stop; a second one, while the stop is held up,
// ends the process at once with 128 + its number.
TEST(SignalStop, ASecondSignalEndsTheProcessWithItsNumber) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const int status = inChild([signal] {
      SignalStop signals;
      std::atomic<int> stops{0};
      signals.attach([&stops] { ++stops; });
      ::kill(::getpid(), signal);
      if (!took(signals)) return 10;
      if (stops != 1) return 11;
      ::kill(::getpid(), signal);
      // The stop never comes; only the second signal ends this.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      return 12;
    });
    EXPECT_EQ(status, 128 + signal)
        << "10 no signal taken, 11 no stop asked, 12 not ended";
  }
}

}  // namespace
}  // namespace pelmot::tools
