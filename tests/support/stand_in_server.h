#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runner/unix_socket.h"

// Stands in for the runner in tests of the client: accepts each connection
// on `path`, reads one line, sends what `answer` makes of it, closes, and
// keeps the lines it got.
namespace pelmot::testing {

class StandInServer {
 public:
  using Answer = std::function<std::string(const std::string& line)>;

  StandInServer(const std::string& path, Answer answer)
      : answer_(std::move(answer)) {
    platform::Result<runner::Descriptor> listening = runner::listenOn(path);
    listener_ = listening.ok() ? listening->release() : -1;
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        std::string line;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
          line.append(buffer, static_cast<std::size_t>(n));
          if (line.find('\n') != std::string::npos) break;
        }
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        const std::string reply = answer_(line);
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  ~StandInServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  const Answer answer_;
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace pelmot::testing
