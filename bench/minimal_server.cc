// The floor of a runner's start and stop: a server of the same protocol
// that does nothing else. It listens on PATH, says so on standard error as
// the runner does, answers every line with a fixed reply, and on "quit"
// answers, removes its socket and exits.
//   minimal_server PATH
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: minimal_server PATH\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    std::perror("minimal_server");
    return 1;
  }
  std::fprintf(stderr, "serving on %s (pid %d)\n", argv[1],
               static_cast<int>(::getpid()));
  const std::string reply =
      "{\"ok\":true,\"ms\":0,\"pid\":" + std::to_string(::getpid()) + "}\n";
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char buffer[4096];
    ssize_t got = 0;
    while (line.find('\n') == std::string::npos &&
           (got = ::read(fd, buffer, sizeof buffer)) > 0) {
      line.append(buffer, static_cast<std::size_t>(got));
    }
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
    if (line.rfind("quit", 0) == 0) {
      ::unlink(argv[1]);
      return 0;
    }
  }
}
