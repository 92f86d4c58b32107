/*
 * Reads a whole file, or standard input for the path "-", into a string while holding it to the
 * size limit of its kind. readBoundedFile() opens and closes the descriptor, and readAll() checks
 * and reads it. Failures come back as an Error that begins with the path.
 */
#include "platform/sim/scene_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmot::platform::sim {
namespace {

// Takes the error number as an argument, so it is captured before building the message can change
// errno.
Error unreadable(const std::string& path, const FileKind& kind, int error) {
  return Error{path + ": " + std::string(kind.unreadable) + ": " +
               std::strerror(error)};
}

Error tooLarge(const std::string& path, const FileKind& kind) {
  return Error{path + ": larger than " + std::to_string(kind.limit >> 20) +
               " MiB, the most a " + std::string(kind.holder) + " may hold"};
}

// Reads `fd` to its end, or until one byte more than the bound has come.
Result<std::string> readAll(int fd, const std::string& path,
                            const FileKind& kind) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return unreadable(path, kind, errno);
  if (S_ISDIR(facts.st_mode)) {
    return Error{path + ": is a directory, not a " + std::string(kind.name)};
  }
  if (S_ISREG(facts.st_mode) &&
      static_cast<std::uintmax_t>(facts.st_size) > kind.limit) {
    return tooLarge(path, kind);
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ::ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable(path, kind, errno);
    if (got == 0) return bytes;
    // Counted again here because a pipe reports no useful size beforehand and a file can grow
    // while it is read. Exactly the limit is still accepted.
    if (bytes.size() + static_cast<std::size_t>(got) > kind.limit) {
      return tooLarge(path, kind);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> readBoundedFile(const std::string& path,
                                    const FileKind& kind) {
  // Standard input is not closed here, as this function did not open it.
  if (path == "-") return readAll(STDIN_FILENO, path, kind);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unreadable(path, kind, errno);
  Result<std::string> bytes = readAll(fd, path, kind);
  ::close(fd);
  return bytes;
}

}  // namespace pelmot::platform::sim
