#include "platform/os/unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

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

Result<Descriptor> listenOn(const std::string& path, int backlog) {
  if (::unlink(path.c_str()) != 0 && errno == EISDIR) {
    // bind would say only "Address already in use".
    return Error{"cannot listen on " + path +
                 ": it is a directory, not a socket"};
  }
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return Error{"cannot listen on " + path +
                 ": the path is longer than 103 bytes"};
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
    return failed("cannot listen on", path, errno);
  }
  return fd;
}

Result<Descriptor> connectTo(const std::string& path) {
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return Error{"cannot connect to " + path +
                 ": the path is longer than 103 bytes"};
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
  } else if (errno == EINTR || errno == ECONNABORTED) {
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

void halfClose(int fd) { ::shutdown(fd, SHUT_WR); }

Result<Exchanged> exchange(const std::string& path, std::string_view bytes,
                           std::chrono::steady_clock::time_point deadline,
                           bool halfClosing) {
  Result<Descriptor> connected = connectTo(path);
  if (!connected.ok()) return connected.error();
  const int fd = connected->get();
  Exchanged result;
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
