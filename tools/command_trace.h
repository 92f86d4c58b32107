#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "picture/sim/scene_picture.h"
#include "platform/locks.h"
#include "platform/result.h"
#include "platform/sim/device.h"
#include "runner/command_watch.h"

// What pelmot-runner records of each command, wired between the runner and
// the simulated device: the number of the command whose body runs goes into
// every event log line, and with a trace directory one JSON line per
// command goes to DIR/trace.jsonl (its number, device time, the line with
// any text to type replaced by its count, the reply, the events it caused)
// with pictures of the screen before and after it beside it. The pictures'
// trees are taken on the serving thread without any effect on the device;
// drawing and writing happen on a thread of the trace's own, so that the
// trace changes no reply. Nodes that appear or go at a time of the scene
// are written as they do, between the commands. Typed text is written
// nowhere.
namespace pelmot::tools {

// The command line as a trace keeps it.
struct MaskedLine {
  std::string line;  // the text of a type-app replaced by "[N characters]"
  std::optional<std::size_t> characters;  // N, for a type-app with a text
  std::vector<std::string> typed;  // the texts it would type, as sent and
                                   // decoded, for masking what else is kept
};
MaskedLine maskedLine(const std::string& line);

// `value` with every text in `typed` replaced by "…" in every string, and
// the values of a read-app reply's fields shown as one "•" per character.
nlohmann::json maskedReply(nlohmann::json value,
                           const std::vector<std::string>& typed);

class CommandTrace final : public runner::CommandWatch {
 public:
  // Names of the files in a trace directory.
  static constexpr char kTraceFile[] = "trace.jsonl";

  // Watches `device` (which must outlive the trace) for the runner. With
  // `directory`, the trace is written there: the directory is made when
  // missing and must hold no trace yet. `run` (an object: the scene, the
  // chaos, the version) is the trace's first line. Errors: the directory
  // cannot be made or written, or holds a trace.
  static platform::Result<std::unique_ptr<CommandTrace>> open(
      platform::sim::SimDevice& device, std::optional<std::string> directory,
      const nlohmann::json& run);

  // Writes every record still held (a command whose body runs on is
  // written as far as it got) and stops watching the device.
  ~CommandTrace() override;
  CommandTrace(const CommandTrace&) = delete;
  CommandTrace& operator=(const CommandTrace&) = delete;

  void bodyStarts(std::uint64_t sequence, const std::string& line) override;
  void bodyEnded(std::uint64_t sequence) override;
  void answered(const runner::Answered& answered) override;

  // Blocks until every record handed over so far is on disk (for tests and
  // the benchmark).
  void flush();

 private:
  // One command while it is under way.
  struct Pending {
    nlohmann::json record;  // its keys so far
    std::vector<nlohmann::json> events;
    std::vector<picture::TouchMark> touches;
    std::optional<picture::sim::SceneView> before, after;
    bool started = false, ended = false, answered = false;
  };
  // One record to write, with the pictures to draw for it.
  struct Output {
    nlohmann::json record;
    std::vector<picture::TouchMark> touches;
    std::optional<picture::sim::SceneView> before, after;
  };

  CommandTrace(platform::sim::SimDevice& device,
               std::optional<std::string> directory);
  void onEvent(const platform::sim::SimDevice::EventSeen& seen);
  // The thread that writes the nodes that come and go with time as their
  // moment passes, and one look for them.
  void watchTimes();
  void pollTimes();
  // Hands the command over to the writer.
  void finishLocked(std::uint64_t sequence) REQUIRES(lock_);
  // The writer thread: draws and writes what is handed over until stopped.
  void drain();
  void write(Output output, const std::vector<std::string>& typed);
  void writeFile(const std::string& name, const std::string& text);
  void writeLine(const nlohmann::json& record);
  // Says once that the trace cannot be written (writer thread).
  void failed(const std::string& path);

  platform::sim::SimDevice& device_;
  const std::optional<std::string> directory_;

  platform::Mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Pending> pending_ GUARDED_BY(lock_);
  std::uint64_t running_ GUARDED_BY(lock_) = 0;  // whose body runs; 0: none
  // Answered before their body ran (a job given up before it began).
  std::set<std::uint64_t> answeredEarly_ GUARDED_BY(lock_);
  std::vector<std::string> typed_ GUARDED_BY(lock_);
  std::deque<Output> queue_ GUARDED_BY(lock_);
  std::uint64_t queued_ GUARDED_BY(lock_) = 0;
  std::uint64_t written_ GUARDED_BY(lock_) = 0;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool failed_ = false;        // the writer thread's (and open's, before it)
  std::FILE* file_ = nullptr;  // writer thread only, once open
  std::thread writer_;

  // For the nodes that come and go with time; taken before the device's
  // lock and lock_, never while holding either.
  platform::Mutex timesLock_;
  std::condition_variable timesWake_;
  double polled_ GUARDED_BY(timesLock_) = 0;  // device time looked up to
  bool timesEnd_ GUARDED_BY(timesLock_) = false;
  std::thread times_;
};

}  // namespace pelmot::tools
