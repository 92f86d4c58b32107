#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// How a path past kLongestSocketPath is refused, after "the path is" or
// "the socket path is": "longer than 103 bytes".
std::string beyondLongestSocketPath();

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

// A socket listening on `path` with `backlog`, its file readable and
// writable by the owner only, not inherited by programs the process starts.
// The path must be free or hold a stale socket, one that nobody answers on,
// which is replaced. Anything else is left as it is and refused with an
// Error: a file that is not a socket ("cannot listen on PATH: it is a
// regular file, not a socket; it was left as it is"), a socket that a
// process answers on ("a runner already answers on PATH (pid N)"), a path
// longer than kLongestSocketPath, or a failing step ("cannot listen on
// PATH: Permission denied").
Result<Descriptor> listenOn(const std::string& path, int backlog = 8);

// What tells one file from another: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path` itself (a symbolic link is not
// followed), or absent when there is none.
std::optional<FileIdentity> identityOf(const std::string& path);

// Removes the file at `path` when it is still the file `identity` names, so
// that a file another process put there since is left alone. True when it
// was removed.
bool removeIfSame(const std::string& path, const FileIdentity& identity);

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

// What a receive on a non-blocking descriptor gave.
enum class Received {
  kData,     // bytes were placed in the buffer
  kNothing,  // nothing has come yet: wait for the descriptor to be readable
  kEnded,    // the peer closed its sending side, or the stream failed
};
struct ReceivedNow {
  Received result = Received::kEnded;
  std::size_t size = 0;  // bytes placed at the front of the buffer
};

// Receives what has come on `fd` without waiting.
ReceivedNow receiveNow(int fd, std::span<char> buffer);

// Makes calls on `fd` return at once rather than wait. False on failure.
bool setNonBlocking(int fd);

// One descriptor to wait on and, after waitForInput, whether it has
// something to read (bytes, an end or an error).
struct Watched {
  int fd = -1;
  bool ready = false;
};

// Waits until one of `watched` has something to read or `timeout` passes
// (at most a day; not-positive: no wait), and marks those that do. A signal
// ends the wait early with nothing marked.
void waitForInput(std::span<Watched> watched,
                  std::chrono::milliseconds timeout);

// A pipe that wakes a thread waiting on it: notify() from any thread, even
// a signal handler; the waiter watches fd() and calls drain() when woken.
class Wakeup {
 public:
  // Holds no pipe (and wakes nobody) when none can be made: see ok().
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool ok() const { return static_cast<bool>(read_); }
  int fd() const { return read_.get(); }
  // Async-signal-safe; a wake-up that finds the pipe full is one already
  // pending, which is enough.
  void notify() const;
  // Empties the pipe, so that the next wait waits again.
  void drain() const;

 private:
  Descriptor read_;
  Descriptor write_;
};

// Says that nothing more will be sent on `fd`; the peer reads an end.
void halfClose(int fd);

// What a client's exchange with a server gave.
struct Exchanged {
  std::string received;   // every byte the server sent
  bool ended = false;     // the server closed (else time ran out or it failed)
  bool timedOut = false;  // the deadline passed first (perhaps in the connect)
  bool tooLong = false;   // more than the most bytes asked for came
};

// One command as a client sends it: connects to `path`, sends `bytes`,
// half-closes unless `halfClosing` is false, and reads until the server
// closes, all by `deadline` (a server that takes no connection, its queue
// full, included). Sending and reading go on together, so a server that
// answers before it has read everything is still heard. Reading stops once
// more than `mostBytes` have come. On failure to connect, an Error as
// connectTo gives; otherwise what came.
Result<Exchanged> exchange(const std::string& path, std::string_view bytes,
                           std::chrono::steady_clock::time_point deadline,
                           bool halfClosing = true,
                           std::size_t mostBytes = SIZE_MAX);

}  // namespace pelmot::platform::os
