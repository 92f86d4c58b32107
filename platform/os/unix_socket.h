#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

// Unix-domain stream sockets, for the runner, the client, the tests and the
// benchmarks: the one place that makes system calls on sockets. It fills in
// socket addresses and knows their length limit, and it holds every call
// that differs between Linux and the simulator's own system, so that a port
// touches this module only. Each function may be called from any thread.
namespace pelmot::platform::os {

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
// its file readable and writable by the owner only, not inherited by
// programs the process starts. On failure an Error saying which step failed
// and why ("cannot listen on PATH: Address already in use"); a path longer
// than kLongestSocketPath fails after the removal.
Result<Descriptor> listenOn(const std::string& path, int backlog = 8);

// A stream connected to the socket at `path`, not inherited by programs the
// process starts, or an Error saying why not ("cannot connect to PATH:
// Connection refused").
Result<Descriptor> connectTo(const std::string& path);

// What one accept on a listening socket gave.
enum class Acceptance {
  kConnected,       // `connection` holds the new stream
  kInterrupted,     // a signal or a peer that left first: try again at once
  kOutOfResources,  // no descriptor or memory to spare: try again later
  kClosed,          // the socket is shut down or broken: accepting is over
};
struct Accepted {
  Acceptance result = Acceptance::kClosed;
  Descriptor connection;  // not inherited by programs the process starts
};

// Waits for the next connection on `listener`.
Accepted acceptOn(int listener);

// Wakes every thread waiting in acceptOn(`listener`), which then gives
// kClosed; the descriptor itself stays open for its owner to close.
void stopAccepting(int listener);

// A second descriptor for the same socket, not inherited by programs the
// process starts; empty when none can be made.
Descriptor duplicate(int fd);

// Two connected streams, not inherited by programs the process starts (for
// tests and fuzz targets that stand on both ends), or an Error.
Result<std::pair<Descriptor, Descriptor>> socketPair();

// True when the process at the other end of the connected stream `fd` runs
// as `user`; false when it runs as another user or cannot be asked.
bool peerRunsAs(int fd, uid_t user);

// A receive on `fd` that gets no byte for `seconds` ends as if the peer had
// closed; a send that can place no byte for `seconds` ends as failed.
// Seconds at or below zero still wait a microsecond, not for ever.
void setReceiveTimeout(int fd, double seconds);
void setSendTimeout(int fd, double seconds);

// Receives what has come, up to the size of `buffer`, waiting as the
// receive time-out allows. The number of bytes placed at the front of
// `buffer`; 0 when the peer has closed, the wait timed out or it failed.
std::size_t receiveSome(int fd, std::span<char> buffer);

// Writes all of `bytes`, each call sending what is left; stops at the first
// call that sends nothing or fails. True when all was sent. Never raises
// SIGPIPE, whatever the peer did.
bool sendAll(int fd, std::string_view bytes);

// Says that nothing more will be sent on `fd`; the peer reads an end.
void halfClose(int fd);

// What a client's exchange with a server gave.
struct Exchanged {
  std::string received;   // every byte the server sent
  bool ended = false;     // the server closed (else time ran out or it failed)
  bool timedOut = false;  // the deadline passed first
};

// One command as a client sends it: connects to `path`, sends `bytes`,
// half-closes unless `halfClosing` is false, and reads until the server
// closes, all by `deadline`. Sending and reading go on together, so a
// server that answers before it has read everything is still heard. On
// failure to connect, an Error as connectTo gives; otherwise what came.
Result<Exchanged> exchange(const std::string& path, std::string_view bytes,
                           std::chrono::steady_clock::time_point deadline,
                           bool halfClosing = true);

}  // namespace pelmot::platform::os
