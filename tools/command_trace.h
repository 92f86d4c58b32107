#pragma once

#include <chrono>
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

// Which word of a command line's `words` is the text it types (a type-app's
// last), if it has one.
std::optional<std::size_t> typedTextWord(const std::vector<std::string>& words);

// The command line as a trace keeps it.
struct MaskedLine {
  std::string line;  // the text of a type-app replaced by "[N characters]"
  std::optional<std::size_t> characters;  // N, for a type-app with a text
  // The text it types, decoded, when it is a type-app that can type one:
  // what fields may hold once it ran.
  std::optional<std::string> typed;
};
MaskedLine maskedLine(const std::string& line);

// `text` as one "•" per character.
std::string bullets(const std::string& text);

// A reply as a trace keeps it: a field's value that holds one of the
// `typed` texts, and any element's label that is one of them, shown as one
// "•" per character; nothing else changes (keys, words and other
// texts stay as they are, whatever they hold).
nlohmann::json maskedReply(nlohmann::json value,
                           const std::vector<std::string>& typed);

// The same for what a picture draws: a secure field's value always, and
// the nodes that hold a typed text as above.
void maskView(picture::sim::SceneView& view,
              const std::vector<std::string>& typed);

class CommandTrace final : public runner::CommandWatch {
 public:
  // Names of the files in a trace directory.
  static constexpr char kTraceFile[] = "trace.jsonl";
  // The most that pictures waiting to be drawn may hold; past it a
  // command's pictures are skipped and its record says so.
  static constexpr std::size_t kQueuedBytesMost = std::size_t{32} << 20;
  static constexpr auto kStopWithin = std::chrono::milliseconds(60);

  // Watches `device` (which must outlive the trace) for the runner. With
  // `directory`, the trace is written there: the directory is made when
  // missing and must hold nothing of a trace yet; every file is made new
  // in it (never through a link, never over what is there). `run` (an object:
  // the scene, the chaos, the version) is the trace's first line. Errors: the
  // directory cannot be made or written, or holds a trace.
  // `queuedMost` is the bound on pictures waiting (tests make it small).
  static platform::Result<std::unique_ptr<CommandTrace>> open(
      platform::sim::SimDevice& device, std::optional<std::string> directory,
      const nlohmann::json& run, std::size_t queuedMost = kQueuedBytesMost);

  // Writes every record still held (a command whose body runs on is
  // written as far as it got) and stops watching the device, within
  // kStopWithin: pictures not drawn by then are left out, their records
  // saying so.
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
    std::size_t bytes = 0;  // what the two views hold
    bool started = false, ended = false, answered = false;
  };
  // One record to write, with the pictures to draw for it.
  struct Output {
    nlohmann::json record;
    std::vector<picture::TouchMark> touches;
    std::optional<picture::sim::SceneView> before, after;
    std::size_t bytes = 0;
  };
  // A typed text to mask, and when it was typed.
  struct Typed {
    std::string text;
    std::uint64_t sequence = 0;
  };

  CommandTrace(platform::sim::SimDevice& device,
               std::optional<std::string> directory, int folder);
  // The screen now, cut to what is seen and masked (serving thread).
  picture::sim::SceneView viewNow(std::uint64_t sequence);
  std::vector<std::string> typedTexts() const REQUIRES(lock_);
  void onEvent(const platform::sim::SimDevice::EventSeen& seen);
  // The thread that writes the nodes that come and go with time as their
  // moment passes, and one look for them.
  void watchTimes();
  void pollTimes();
  // Hands the command over to the writer.
  void finishLocked(std::uint64_t sequence) REQUIRES(lock_);
  // The writer thread: draws and writes what is handed over until stopped.
  void drain();
  void write(Output output, bool late);
  bool writeFile(const std::string& name, const std::string& text);
  void writeLine(const nlohmann::json& record);
  // Says once that the trace cannot be written (writer thread).
  void failed(const std::string& path);

  platform::sim::SimDevice& device_;
  const std::optional<std::string> directory_;
  const int folder_;  // the directory, open; -1 without one
  std::size_t queuedMost_ = kQueuedBytesMost;

  platform::Mutex lock_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Pending> pending_ GUARDED_BY(lock_);
  std::uint64_t running_ GUARDED_BY(lock_) = 0;  // whose body runs; 0: none
  // Answered before their body ran (a job given up before it began).
  std::set<std::uint64_t> answeredEarly_ GUARDED_BY(lock_);
  // The typed texts that fields may hold: the latest few, and those a
  // field on the screen held when last seen.
  std::vector<Typed> typed_ GUARDED_BY(lock_);
  std::deque<Output> queue_ GUARDED_BY(lock_);
  std::size_t queuedBytes_ GUARDED_BY(lock_) = 0;
  std::chrono::steady_clock::time_point stopBy_ GUARDED_BY(lock_);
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
