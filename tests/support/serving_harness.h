#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/os/unix_socket.h"
#include "platform/platform.h"
#include "platform/sim/device.h"
#include "runner/command_table.h"
#include "runner/command_watch.h"
#include "runner/pelmot_system_runner.h"
#include "runner/settings.h"
#include "tests/support/temp_dir.h"

// The runner serving a platform on a socket in a private temporary
// directory, on a thread of its own, for the tests and the benchmarks that
// talk to it as a host does. No GoogleTest here: the benchmarks use it too.
namespace pelmot::testing {

// The variables an environment gives, by name.
using Variables = std::map<std::string, std::string>;

// An environment that gives `variables` and nothing else.
inline platform::Environment environmentOf(Variables variables) {
  return [variables = std::move(variables)](
             const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// One command line to the socket at `path` as a host sends it: `bytes`,
// half-closed unless `halfClose` is false, and every byte the runner sent
// back until it closed or `limit` passed; the error's text when no
// connection could be made.
inline platform::Result<std::string> roundTrip(
    const std::string& path, std::string_view bytes, bool halfClose = true,
    std::chrono::seconds limit = std::chrono::seconds(20)) {
  platform::Result<platform::os::Exchanged> exchanged = platform::os::exchange(
      path, bytes, std::chrono::steady_clock::now() + limit, halfClose);
  if (!exchanged.ok()) return exchanged.error();
  return std::move(exchanged->received);
}

// One command line to `path` with a minute to answer, as the benchmarks
// send theirs: true when something came back, which `reply` (when given)
// then holds.
inline bool replied(const std::string& path, std::string_view line,
                    std::string* reply = nullptr) {
  platform::Result<std::string> got =
      roundTrip(path, line, /*halfClose=*/true, std::chrono::minutes(1));
  if (reply) reply->clear();
  if (!got.ok()) return false;
  if (reply) *reply = std::move(*got);
  return reply ? !reply->empty() : !got->empty();
}

// A reply as a JSON object: the line the runner sent, or, when it sent no
// whole line holding an object, {"no_reply_line": what came}, so that a
// missing reply fails a test's expectations rather than throwing.
inline nlohmann::json replyOf(const platform::Result<std::string>& received) {
  if (!received.ok()) {
    return {{"no_connection", received.error().message}};
  }
  const std::string& line = *received;
  nlohmann::json reply =
      nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (line.empty() || line.back() != '\n' || !reply.is_object()) {
    return {{"no_reply_line", line}};
  }
  return reply;
}

struct ServingOptions {
  // What the runner is told; its socket path is `<directory>/runner.sock`
  // unless one is given here.
  runner::Settings settings;
  // The rows served, made for the runner's settings; the full command
  // table when not given.
  std::function<std::vector<runner::Command>(const runner::Settings&)> commands;
  // Sees every command from the start (see runner/command_watch.h); it
  // must outlive the harness.
  runner::CommandWatch* watch = nullptr;
  // The directory the socket is in, which the caller keeps and removes;
  // when empty, a fresh one the harness removes at the end.
  std::string directory;
  // Serve at once, or only when serve() is called.
  bool serve = true;
};

class ServingHarness {
 public:
  // The runner over `platform`, which must outlive the harness; serving
  // unless told not to (see serving()).
  explicit ServingHarness(platform::Platform& platform,
                          ServingOptions options = {})
      : directory_(std::move(options.directory)) {
    if (directory_.empty()) directory_ = temp_.emplace("pelmot-serving").path();
    runner::Settings settings = std::move(options.settings);
    // No directory, no path: the runner then does not serve.
    if (settings.socketPath.empty() && !directory_.empty()) {
      settings.socketPath = directory_ + "/runner.sock";
    }
    path_ = settings.socketPath;
    std::vector<runner::Command> commands =
        options.commands ? options.commands(settings)
                         : runner::commandTable(settings);
    runner_ = std::make_unique<runner::PelmotSystemRunner>(
        platform, std::move(settings), std::move(commands));
    runner_->setWatch(options.watch);
    if (options.serve) serve();
  }

  // Serving ends as a quit ends it, its thread is joined, and the runner
  // goes (having joined its own threads) before the directory does.
  ~ServingHarness() {
    stop();
    runner_.reset();
  }
  ServingHarness(const ServingHarness&) = delete;
  ServingHarness& operator=(const ServingHarness&) = delete;

  // Starts serving on a thread of its own (once) and waits, up to ten
  // seconds, until the socket listens or serving has ended; true when it
  // listens.
  bool serve() {
    if (!started_) {
      started_ = true;
      thread_ = std::thread([this] {
        runner_->testServe();
        ended_ = true;
      });
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!runner_->listened() && !ended_ &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return runner_->listened();
  }

  // Socket listening (until serving ends).
  bool serving() const { return runner_->listened() && !ended_; }

  // Waits up to `limit` for serving to end; true when it has.
  bool endedWithin(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (started_ && !ended_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ended_;
  }

  // Ends serving as a `quit` does and waits until it has; nothing when it
  // is not serving.
  void stop() {
    if (!thread_.joinable()) return;
    runner_->quit();
    thread_.join();
  }

  runner::PelmotSystemRunner& runner() { return *runner_; }
  // Empty when no directory could be made.
  const std::string& directory() const { return directory_; }
  const std::string& path() const { return path_; }

  // `bytes` sent as one connection; what came back (see roundTrip).
  platform::Result<std::string> send(std::string_view bytes,
                                     bool halfClose = true) const {
    return roundTrip(path_, bytes, halfClose);
  }
  // `bytes` sent as one connection; the reply as an object (see replyOf).
  nlohmann::json ask(std::string_view bytes, bool halfClose = true) const {
    return replyOf(send(bytes, halfClose));
  }

 private:
  std::optional<TempDir> temp_;
  std::string directory_;
  std::string path_;
  std::unique_ptr<runner::PelmotSystemRunner> runner_;
  bool started_ = false;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// A simulated device, kept, and the runner serving it.
class ServedDevice {
 public:
  explicit ServedDevice(std::unique_ptr<platform::sim::SimDevice> device,
                        ServingOptions options = {})
      : device_(std::move(device)), harness_(*device_, std::move(options)) {}

  platform::sim::SimDevice& device() { return *device_; }
  ServingHarness& harness() { return harness_; }
  const std::string& path() const { return harness_.path(); }

 private:
  std::unique_ptr<platform::sim::SimDevice> device_;
  ServingHarness harness_;
};

}  // namespace pelmot::testing
