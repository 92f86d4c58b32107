/*
 * Plays a scripted server from one background thread, which runs from construction until
 * destruction and handles one connection at a time. A line is recorded under the mutex before its
 * answer goes out, so a client that holds a reply can count on lines() already containing its
 * request.
 */
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/locks.h"
#include "platform/os/unix_socket.h"

// Stands in for the runner in tests of the client: accepts each connection
// on `path`, reads one line, sends what `answer` makes of it, closes, and
// keeps the lines it got.
namespace pelmot::testing {

class StandInServer {
 public:
  using Answer = std::function<std::string(const std::string& line)>;

  StandInServer(const std::string& path, Answer answer)
      : answer_(std::move(answer)) {
    platform::Result<platform::os::Descriptor> listening =
        platform::os::listenOn(path);
    if (listening.ok()) listener_ = std::move(*listening);
    // Started in the body, once every member exists: thread_ is declared before mutex_ and lines_,
    // which the loop uses.
    thread_ = std::thread([this] {
      for (;;) {
        platform::os::Accepted next = platform::os::acceptOn(listener_.get());
        if (next.result == platform::os::Acceptance::kInterrupted) continue;
        if (next.result != platform::os::Acceptance::kConnected) return;
        const int fd = next.connection.get();
        std::string line;
        char buffer[4096];
        // A zero count ends the request too, so bytes sent without a newline are still recorded
        // and answered.
        while (const std::size_t got = platform::os::receiveSome(fd, buffer)) {
          line.append(buffer, got);
          if (line.find('\n') != std::string::npos) break;
        }
        {
          pelmot::platform::MutexLock lock(mutex_);
          lines_.push_back(line);
        }
        (void)platform::os::sendAll(fd, answer_(line));
      }
    });
  }
  ~StandInServer() {
    // Must come before the join, since the thread may be blocked waiting for a connection.
    platform::os::stopAccepting(listener_.get());
    thread_.join();
  }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::vector<std::string> lines() {
    pelmot::platform::MutexLock lock(mutex_);
    return lines_;
  }

 private:
  const Answer answer_;
  platform::os::Descriptor listener_;
  std::thread thread_;
  pelmot::platform::Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
};

}  // namespace pelmot::testing
