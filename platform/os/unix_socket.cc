#include "platform/os/unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace pelmot::platform::os {
namespace {

static_assert(sizeof(sockaddr_un::sun_path) > kLongestSocketPath);

// Linux marks a socket close-on-exec as it is made. The simulator's own
// system has no SOCK_CLOEXEC: there each socket() and accept() is followed
// by fcntl(fd, F_SETFD, FD_CLOEXEC).
constexpr int kStreamCloseOnExec = SOCK_STREAM | SOCK_CLOEXEC;

// Linux suppresses SIGPIPE per send. The simulator's own system has no
// MSG_NOSIGNAL: there SO_NOSIGPIPE is set once on each socket as it is made
// and sends pass no flag.
constexpr int kNoSignal = MSG_NOSIGNAL;

// The address for `path`: zero-filled, so whatever follows the path's NUL
// is zero too, and passed with the size of the whole structure.
std::optional<sockaddr_un> addressOf(const std::string& path) {
  if (path.size() > kLongestSocketPath) return std::nullopt;
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  address.sun_path[path.size()] = '\0';
  return address;
}

Error failed(const std::string& what, const std::string& path, int error) {
  return Error{what + " " + path + ": " + std::strerror(error)};
}

Error tooLong(const std::string& what, const std::string& path) {
  return Error{what + " " + path + ": the path is " +
               beyondLongestSocketPath()};
}

timeval timevalOf(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e6) seconds = 1e6;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>(
      (seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  // A zero time-out would mean "wait for ever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return tv;
}

// Milliseconds left until `deadline`, for poll: 0 once it has passed.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 86'400'000 ? 86'400'000
                                   : static_cast<int>(left.count());
}

}  // namespace

void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// What a file that is not a socket is, for the message that refuses it.
std::string kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file of another kind";
}

// Whether the socket file at `address` is stale (nobody answers on it):
// nothing when it is, else why the path must be left alone. A process that
// answers is sent a ping, a well-formed command, rather than an empty line.
std::optional<Error> answeredOn(const std::string& path,
                                const sockaddr_un& address) {
  Descriptor probe(::socket(AF_UNIX, kStreamCloseOnExec, 0));
  if (!probe) return failed("cannot listen on", path, errno);
  // A server with no room in its backlog would hold a blocking connect
  // until it accepts, which a paused one never does.
  if (!setNonBlocking(probe.get())) {
    return failed("cannot listen on", path, errno);
  }
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
    const int error = errno;
    if (error == ECONNREFUSED) return std::nullopt;
    // A full backlog is a server too busy to accept, not a stale file.
    if (error == EAGAIN) {
      return Error{"a runner already answers on " + path};
    }
    return failed("cannot listen on", path, error);
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  const bool known =
      ::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
      peer.pid > 0;
  (void)::send(probe.get(), "ping\n", 5, kNoSignal | MSG_DONTWAIT);
  return Error{"a runner already answers on " + path +
               (known ? " (pid " + std::to_string(peer.pid) + ")" : "")};
}

}  // namespace

std::string beyondLongestSocketPath() {
  return "longer than " + std::to_string(kLongestSocketPath) + " bytes";
}

Result<Descriptor> listenOn(const std::string& path, int backlog) {
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return tooLong("cannot listen on", path);
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      return Error{"cannot listen on " + path + ": it is " +
                   kindOf(info.st_mode) + ", not a socket"};
    }
    if (std::optional<Error> taken = answeredOn(path, *address)) {
      return *taken;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return failed("cannot listen on", path, errno);
    }
  } else if (errno != ENOENT) {
    return failed("cannot listen on", path, errno);
  }
  Descriptor fd(::socket(AF_UNIX, kStreamCloseOnExec, 0));
  if (!fd) return failed("cannot listen on", path, errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address),
             sizeof *address) != 0) {
    return failed("cannot listen on", path, errno);
  }
  // Linux has no way to give an AF_UNIX socket its mode before bind short of
  // the process-wide umask, which other threads may rely on; so the mode is
  // set right after, and the runner refuses peers of other users per
  // connection.
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return failed("cannot listen on", path, error);
  }
  if (::listen(fd.get(), backlog) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return failed("cannot listen on", path, error);
  }
  return fd;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

bool removeIfSame(const std::string& path, const FileIdentity& identity) {
  // Between the look and the removal another process could still swap the
  // file; no system call removes a file by its identity.
  if (identityOf(path) != identity) return false;
  return ::unlink(path.c_str()) == 0;
}

Result<Descriptor> connectTo(const std::string& path) {
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return tooLong("cannot connect to", path);
  }
  Descriptor fd(::socket(AF_UNIX, kStreamCloseOnExec, 0));
  if (!fd) return failed("cannot connect to", path, errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address),
                sizeof *address) != 0) {
    return failed("cannot connect to", path, errno);
  }
  return fd;
}

Accepted acceptOn(int listener) {
  // Linux's accept4 marks the connection close-on-exec as it is made; the
  // simulator's own system has only accept, followed by fcntl(FD_CLOEXEC).
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  Accepted accepted;
  if (fd >= 0) {
    accepted.result = Acceptance::kConnected;
    accepted.connection = Descriptor(fd);
  } else if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
             errno == EWOULDBLOCK) {
    // On a non-blocking listener, the peer that made it readable left.
    accepted.result = Acceptance::kInterrupted;
  } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
             errno == ENOMEM) {
    accepted.result = Acceptance::kOutOfResources;
  } else {
    accepted.result = Acceptance::kClosed;
  }
  return accepted;
}

void stopAccepting(int listener) {
  // Closing alone would leave a thread blocked in accept.
  ::shutdown(listener, SHUT_RDWR);
}

Descriptor duplicate(int fd) {
  return Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

Result<std::pair<Descriptor, Descriptor>> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, kStreamCloseOnExec, 0, fds) != 0) {
    return Error{std::string("cannot make a socket pair: ") +
                 std::strerror(errno)};
  }
  return std::pair<Descriptor, Descriptor>(Descriptor(fds[0]),
                                           Descriptor(fds[1]));
}

bool peerRunsAs(int fd, uid_t user) {
  // Linux gives the peer's credentials as SO_PEERCRED; the simulator's own
  // system has getpeereid(fd, &uid, &gid) instead.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return false;
  }
  return peer.uid == user;
}

void setReceiveTimeout(int fd, double seconds) {
  const timeval limit = timevalOf(seconds);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void setSendTimeout(int fd, double seconds) {
  const timeval limit = timevalOf(seconds);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::size_t receiveSome(int fd, std::span<char> buffer) {
  const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), kNoSignal);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

ReceivedNow receiveNow(int fd, std::span<char> buffer) {
  const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got > 0) return {Received::kData, static_cast<std::size_t>(got)};
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return {Received::kNothing, 0};
  }
  return {Received::kEnded, 0};
}

bool setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void waitForInput(std::span<Watched> watched,
                  std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(watched.size());
  for (Watched& each : watched) {
    each.ready = false;
    polled.push_back(pollfd{each.fd, POLLIN, 0});
  }
  const auto longest = std::chrono::milliseconds(86'400'000);
  const int wait = timeout.count() <= 0 ? 0
                   : timeout > longest  ? static_cast<int>(longest.count())
                                        : static_cast<int>(timeout.count());
  if (::poll(polled.data(), polled.size(), wait) <= 0) return;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    watched[i].ready =
        (polled[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

Wakeup::Wakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_ = Descriptor(fds[0]);
    write_ = Descriptor(fds[1]);
  }
}

void Wakeup::notify() const {
  if (!write_) return;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing else can go wrong here.
  (void)!::write(write_.get(), &byte, 1);
}

void Wakeup::drain() const {
  if (!read_) return;
  char bytes[64];
  while (::read(read_.get(), bytes, sizeof bytes) > 0) {
  }
}

void halfClose(int fd) { ::shutdown(fd, SHUT_WR); }

namespace {

// A connection to `path` made by `deadline`: a server whose queue of
// waiting connections is full (paused, or out of descriptors) refuses with
// EAGAIN at once, so the connect is tried again after a pause that grows
// from 0.2 ms to 50 ms. An empty Descriptor when time ran out first.
Result<Descriptor> connectBy(const std::string& path,
                             std::chrono::steady_clock::time_point deadline) {
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return tooLong("cannot connect to", path);
  }
  Descriptor fd(::socket(AF_UNIX, kStreamCloseOnExec | SOCK_NONBLOCK, 0));
  if (!fd) return failed("cannot connect to", path, errno);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address),
                  sizeof *address) == 0) {
      return fd;
    }
    if (errno != EAGAIN && errno != EINTR) {
      return failed("cannot connect to", path, errno);
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return Descriptor();
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, left));
    pause = std::min(pause * 2, std::chrono::microseconds(50000));
  }
}

}  // namespace

Result<Exchanged> exchange(const std::string& path, std::string_view bytes,
                           std::chrono::steady_clock::time_point deadline,
                           bool halfClosing, std::size_t mostBytes) {
  Result<Descriptor> connected = connectBy(path, deadline);
  if (!connected.ok()) return connected.error();
  Exchanged result;
  if (!*connected) {
    result.timedOut = true;
    return result;
  }
  const int fd = connected->get();
  std::string_view left = bytes;
  bool sending = true;
  char buffer[65536];
  for (;;) {
    if (sending && left.empty()) {
      sending = false;
      if (halfClosing) halfClose(fd);
    }
    // Each call is tried before waiting, so a short exchange makes no poll.
    if (sending) {
      const ssize_t sent =
          ::send(fd, left.data(), left.size(), kNoSignal | MSG_DONTWAIT);
      if (sent > 0) {
        left.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      // A server that stopped reading may still have answered.
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
          errno != EINTR) {
        left = {};
        sending = false;
      }
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      result.received.append(buffer, static_cast<std::size_t>(got));
      if (result.received.size() > mostBytes) {
        result.tooLong = true;
        break;
      }
      continue;
    }
    if (got == 0) {
      result.ended = true;
      break;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    const int wait = millisecondsUntil(deadline);
    if (wait == 0) {
      result.timedOut = true;
      break;
    }
    pollfd ready{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int n = ::poll(&ready, 1, wait);
    if (n < 0 && errno != EINTR) break;
  }
  return result;
}

}  // namespace pelmot::platform::os
