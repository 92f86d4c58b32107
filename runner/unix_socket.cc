#include "runner/unix_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace pelmot::runner {
namespace {

static_assert(sizeof(sockaddr_un::sun_path) > kLongestSocketPath);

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

platform::Error failed(const std::string& what, const std::string& path,
                       int error) {
  return platform::Error{what + " " + path + ": " + std::strerror(error)};
}

}  // namespace

void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

platform::Result<Descriptor> listenOn(const std::string& path, int backlog) {
  if (::unlink(path.c_str()) != 0 && errno == EISDIR) {
    // bind would say only "Address already in use".
    return platform::Error{"cannot listen on " + path +
                           ": it is a directory, not a socket"};
  }
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return platform::Error{"cannot listen on " + path +
                           ": the path is longer than 103 bytes"};
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

platform::Result<Descriptor> connectTo(const std::string& path) {
  const std::optional<sockaddr_un> address = addressOf(path);
  if (!address) {
    return platform::Error{"cannot connect to " + path +
                           ": the path is longer than 103 bytes"};
  }
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return failed("cannot connect to", path, errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address),
                sizeof *address) != 0) {
    return failed("cannot connect to", path, errno);
  }
  return fd;
}

}  // namespace pelmot::runner
