#pragma once

// The runner serving a simulated device on a socket of its own, for the
// benchmarks that time commands through the socket, and one command's
// round trip as a client makes it.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/sim/device.h"
#include "runner/pelmot_system_runner.h"

namespace pelmot::bench {

inline sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// One command: connect, send the line, read the reply up to the close into
// `reply` (when given). False when any step fails or nothing came back.
inline bool roundTrip(const sockaddr_un& address, const char* line,
                      std::size_t size, std::string* reply = nullptr) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) == 0 &&
            ::send(fd, line, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  if (reply) reply->clear();
  std::size_t got = 0;
  char buffer[16384];
  for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    got += static_cast<std::size_t>(n);
    if (reply) reply->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && got > 0;
}

inline std::string freshDirectory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pelmot-bench-XXXXXX").string();
  // The servers remove their directory at the end: never fall back to a
  // shared one.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("bench: mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// The runner over a simulated device loaded from `scene` (JSON text),
// serving on its own thread until destroyed.
class RunnerServer {
 public:
  explicit RunnerServer(const std::string& scene = R"({"apps":[]})")
      : dir_(freshDirectory()), path_(dir_ + "/runner.sock") {
    device_ =
        std::move(platform::sim::SimDevice::fromJson(
                      scene, ".", "bench", platform::sim::ClockMode::kVirtual)
                      .value());
    const std::string path = path_;
    const platform::Environment environment =
        [path](const std::string& name) -> std::optional<std::string> {
      if (name == "PELMOT_RUNNER_SOCKET") return path;
      return std::nullopt;
    };
    runner_ = std::make_shared<runner::PelmotSystemRunner>(
        *device_, environment, runner::commandTable(environment));
    thread_ = std::thread([runner = runner_] { runner->testServe(); });
    while (!runner_->listened()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RunnerServer() {
    const sockaddr_un address = addressOf(path_);
    roundTrip(address, "quit\n", 5);
    thread_.join();
    for (int i = 0; i < 1000 && runner_.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner_.reset();
    device_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  RunnerServer(const RunnerServer&) = delete;
  RunnerServer& operator=(const RunnerServer&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  std::unique_ptr<platform::sim::SimDevice> device_;
  std::shared_ptr<runner::PelmotSystemRunner> runner_;
  std::thread thread_;
};

}  // namespace pelmot::bench
