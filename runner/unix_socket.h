#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/result.h"

// Unix-domain stream sockets, for the runner, the client and the tests: the
// one place that fills in a socket address and knows its length limit.
namespace pelmot::runner {

// The longest socket path served, in bytes; the address structure has room
// for it and the NUL after it on every platform the runner targets.
inline constexpr std::size_t kLongestSocketPath = 103;

// Owns a file descriptor and closes it when it goes; -1 holds nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds, if anything.
  void reset();

 private:
  int fd_ = -1;
};

// Replaces whatever file is at `path` by a socket listening with `backlog`,
// its file readable and writable by the owner only. On failure an Error
// saying which step failed and why ("cannot listen on PATH: Address already
// in use"); a path longer than kLongestSocketPath fails after the removal.
platform::Result<Descriptor> listenOn(const std::string& path, int backlog = 8);

// A stream connected to the socket at `path`, or an Error saying why not
// ("cannot connect to PATH: Connection refused").
platform::Result<Descriptor> connectTo(const std::string& path);

}  // namespace pelmot::runner
