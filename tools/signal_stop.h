#pragma once

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <utility>

#include "platform/locks.h"

// Where pelmot-runner's SIGINT, SIGTERM and SIGHUP go: they are blocked in
// every thread from the start, and one thread takes them with sigwait and
// ends serving through the stop it is given, whatever has become of the
// socket path. A signal that comes before a stop is attached is kept until
// one is. A second signal is someone who will not wait for the stop: the
// process ends at once with 128 + its number.
namespace pelmot::tools {

class SignalStop {
 public:
  // Before any other thread is made, so that every thread blocks them.
  SignalStop() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { take(); });
  }
  ~SignalStop() {
    {
      platform::MutexLock hold(lock_);
      finished_ = true;
      stop_ = nullptr;
    }
    // Wakes the taker, which sees that it is done.
    pthread_kill(thread_.native_handle(), SIGHUP);
    thread_.join();
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // From now until detached (an empty function), a signal calls `stop`, at
  // once when one has come already. `stop` runs on the signal thread, under
  // its lock: it only asks for the stop.
  void attach(std::function<void()> stop) {
    platform::MutexLock hold(lock_);
    stop_ = std::move(stop);
    if (stop_ && received_ != 0) stop_();
  }
  bool received() {
    platform::MutexLock hold(lock_);
    return received_ != 0;
  }

 private:
  void take() {
    for (;;) {
      int received = 0;
      if (sigwait(&signals_, &received) != 0) return;
      platform::MutexLock hold(lock_);
      if (finished_) return;
      if (received_ != 0) _exit(128 + received);
      received_ = received;
      if (stop_) stop_();
    }
  }

  sigset_t signals_;
  platform::Mutex lock_;
  std::function<void()> stop_ GUARDED_BY(lock_);
  int received_ GUARDED_BY(lock_) = 0;
  bool finished_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace pelmot::tools
