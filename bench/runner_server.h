#pragma once

// The runner serving a simulated device on a socket of its own, for the
// benchmarks that time commands through the socket, and one command's
// round trip as a client makes it.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/os/unix_socket.h"
#include "platform/sim/device.h"
#include "runner/command_table.h"
#include "runner/pelmot_system_runner.h"

namespace pelmot::bench {

// One command: connect, send the line, read the reply up to the close into
// `reply` (when given). False when any step fails or nothing came back
// within a minute.
inline bool roundTrip(const std::string& path, std::string_view line,
                      std::string* reply = nullptr) {
  platform::Result<platform::os::Exchanged> exchanged = platform::os::exchange(
      path, line, std::chrono::steady_clock::now() + std::chrono::minutes(1));
  if (reply) reply->clear();
  if (!exchanged.ok()) return false;
  if (reply) *reply = exchanged->received;
  return !exchanged->received.empty();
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
      : RunnerServer(std::move(
            platform::sim::SimDevice::fromJson(
                scene, ".", "bench", platform::sim::ClockMode::kVirtual)
                .value())) {}

  // What watches the runner's commands, made over the device it watches.
  using MakeWatch = std::function<std::unique_ptr<runner::CommandWatch>(
      platform::sim::SimDevice&)>;

  // The runner over `device`, which it keeps, watched by what `makeWatch`
  // makes (when given), which goes once serving has ended.
  explicit RunnerServer(std::unique_ptr<platform::sim::SimDevice> device,
                        const MakeWatch& makeWatch = nullptr)
      : dir_(freshDirectory()),
        path_(dir_ + "/runner.sock"),
        device_(std::move(device)) {
    if (makeWatch) watch_ = makeWatch(*device_);
    const std::string path = path_;
    const platform::Environment environment =
        [path](const std::string& name) -> std::optional<std::string> {
      if (name == "PELMOT_RUNNER_SOCKET") return path;
      return std::nullopt;
    };
    runner_ = std::make_shared<runner::PelmotSystemRunner>(
        *device_, environment, runner::commandTable(environment));
    runner_->setWatch(watch_.get());
    thread_ = std::thread([runner = runner_] { runner->testServe(); });
    while (!runner_->listened()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RunnerServer() {
    roundTrip(path_, "quit\n");
    thread_.join();
    for (int i = 0; i < 1000 && runner_.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner_.reset();
    watch_.reset();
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
  std::unique_ptr<runner::CommandWatch> watch_;
  std::shared_ptr<runner::PelmotSystemRunner> runner_;
  std::thread thread_;
};

}  // namespace pelmot::bench
