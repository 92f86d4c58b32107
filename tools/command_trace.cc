/*
 * Records what each command did to a device, as JSON lines and before-and-after SVG pictures in a
 * directory. bodyStarts, onEvent, bodyEnded and answered add their parts to the command's entry in
 * pending_ under lock_; finishLocked moves the entry to queue_, and the writer thread turns it
 * into files. A second thread queues the scene's timed changes. Texts typed by type-app gather in
 * typed_, and the writer masks them in records and pictures. Without a directory no thread starts
 * and only the event tags are set.
 */
#include "tools/command_trace.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include "command/words.h"
#include "picture/svg.h"
#include "platform/text.h"

namespace pelmot::tools {

namespace {

using nlohmann::json;
using picture::TouchMark;

// Three bytes in UTF-8 and a closing zero, so sizeof less one is the length maskedText steps over.
constexpr char kEllipsis[] = "\u2026";
constexpr char kBullet[] = "\u2022";
// The words of a type-app before its text.
constexpr std::size_t kTypeAppTextWord = 5;
// Answered-early numbers kept: enough for any job still to begin.
constexpr std::size_t kEarlyKept = 64;

// Still seconds, rounded to the thousandth: 1.23456 becomes 1.235.
double milliseconds(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

std::string charactersWord(std::size_t characters) {
  // Appended in turn: GCC 12 at -O3 warns falsely (-Wrestrict) about the
  // operator+ form.
  std::string word = "[";
  word += std::to_string(characters);
  word += characters == 1 ? " character]" : " characters]";
  return word;
}

void remember(std::vector<std::string>& typed,
              const std::vector<std::string>& more) {
  for (const std::string& text : more) {
    if (text.empty()) continue;
    bool known = false;
    for (const std::string& have : typed) known = known || have == text;
    if (!known) typed.push_back(text);
  }
}

std::string maskedText(std::string text,
                       const std::vector<std::string>& typed) {
  for (const std::string& secret : typed) {
    // An empty text is found at every position, so replacing it would never end. The search goes
    // on behind the inserted ellipsis for the same reason: a typed text that is itself an ellipsis
    // would be found again and again.
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + sizeof kEllipsis - 1)) {
      text.replace(at, secret.size(), kEllipsis);
    }
  }
  return text;
}

void maskStrings(json& value, const std::vector<std::string>& typed) {
  if (value.is_string()) {
    value = maskedText(value.get<std::string>(), typed);
  } else if (value.is_structured()) {
    for (auto& item : value) maskStrings(item, typed);
  }
}

std::optional<platform::Point> pointOf(const json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() ||
      !value[1].is_number()) {
    return std::nullopt;
  }
  return platform::Point{value[0].get<double>(), value[1].get<double>()};
}

// Where a tap or drag event went, for the pictures.
std::optional<TouchMark> touchOf(const json& event,
                                 const std::optional<platform::Rect>& reached) {
  const std::string kind = event.value("event", "");
  TouchMark mark;
  mark.reached = reached;
  if (kind == "tap") {
    const auto point = pointOf(event.value("point", json()));
    if (!point) return std::nullopt;
    // A tap has one point, so both ends of the mark are the same.
    mark.from = mark.to = *point;
    return mark;
  }
  if (kind == "drag") {
    const auto from = pointOf(event.value("from", json()));
    const auto to = pointOf(event.value("to", json()));
    if (!from || !to) return std::nullopt;
    mark.kind = TouchMark::Kind::kDrag;
    mark.from = *from;
    mark.to = *to;
    return mark;
  }
  return std::nullopt;
}

// Sequence 7 and "before" give 000007-before.svg; the zeros keep a sorted listing in command order
// up to 999999.
std::string numbered(std::uint64_t sequence, const char* what) {
  char name[64];
  std::snprintf(name, sizeof name, "%06llu-%s.svg",
                static_cast<unsigned long long>(sequence), what);
  return name;
}

}  // namespace

// Hides the words of a type-app from the sixth on; other lines pass unchanged. A sixth word a%20b
// decodes to three characters, so the line shows [3 characters], `characters` is 3, and `typed`
// gets both a%20b and the decoded text, since either form may turn up later. A word that does not
// decode is counted as it stands.
MaskedLine maskedLine(const std::string& line) {
  MaskedLine masked;
  const std::vector<std::string> words = command::splitAtSpaces(line);
  if (words.empty() || words[0] != "type-app" ||
      words.size() <= kTypeAppTextWord) {
    masked.line = line;
    return masked;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) masked.line += ' ';
    if (i < kTypeAppTextWord) {
      masked.line += words[i];
      continue;
    }
    const std::optional<std::string> text =
        platform::removingPercentEncoding(words[i]);
    const std::size_t characters =
        platform::characterCount(text.value_or(words[i]));
    masked.line += charactersWord(characters);
    if (i == kTypeAppTextWord) masked.characters = characters;
    masked.typed.push_back(words[i]);
    if (text) masked.typed.push_back(*text);
  }
  return masked;
}

json maskedReply(json value, const std::vector<std::string>& typed) {
  maskStrings(value, typed);
  if (!value.is_object() || !value.contains("elements") ||
      !value["elements"].is_array()) {
    return value;
  }
  for (json& element : value["elements"]) {
    if (!element.is_object() || element.value("type", "") != "field") continue;
    auto found = element.find("value");
    if (found == element.end() || !found->is_string()) continue;
    // Field values are hidden whether or not a command typed them, with one bullet for each
    // character left after the masking above.
    std::string bullets;
    const std::size_t count =
        platform::characterCount(found->get<std::string>());
    for (std::size_t i = 0; i < count; ++i) bullets += kBullet;
    *found = bullets;
  }
  return value;
}

platform::Result<std::unique_ptr<CommandTrace>> CommandTrace::open(
    platform::sim::SimDevice& device, std::optional<std::string> directory,
    const json& run) {
  namespace fs = std::filesystem;
  std::FILE* file = nullptr;
  if (directory) {
    std::error_code error;
    fs::create_directories(*directory, error);
    // The result of create_directories is not looked at; what counts is that a directory is there
    // now, made or found.
    if (!fs::is_directory(*directory, error)) {
      return platform::Error{*directory +
                             ": cannot be made a directory for the trace"};
    }
    const fs::path path = fs::path(*directory) / kTraceFile;
    if (fs::exists(path, error)) {
      return platform::Error{*directory +
                             ": holds a trace already; give a new or empty "
                             "directory"};
    }
    file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
      return platform::Error{path.string() +
                             ": cannot be written: " + std::strerror(errno)};
    }
  }
  std::unique_ptr<CommandTrace> trace(
      new CommandTrace(device, std::move(directory)));
  // No file means no directory was given. The trace goes back without a writer thread, which is
  // what the joinable checks in the other methods test.
  if (file == nullptr) return trace;
  trace->file_ = file;
  json first = run.is_object() ? run : json::object();
  first.erase("event");
  first["record"] = "run";
  first["t"] = milliseconds(device.secondsAt(device.clock().now()));
  // Written before the writer thread exists, so the run record is the first line and file_ needs
  // no lock.
  trace->writeLine(first);
  CommandTrace* self = trace.get();
  trace->writer_ = std::thread([self] { self->drain(); });
  {
    // Set before the second thread starts, so its first look covers only time after the trace was
    // opened.
    platform::MutexLock hold(trace->timesLock_);
    trace->polled_ = device.secondsAt(device.clock().now());
  }
  if (device.hasTimedNodes()) {
    trace->times_ = std::thread([self] { self->watchTimes(); });
  }
  device.setEventWatch([self](const platform::sim::SimDevice::EventSeen& seen) {
    self->onEvent(seen);
  });
  return trace;
}

CommandTrace::CommandTrace(platform::sim::SimDevice& device,
                           std::optional<std::string> directory)
    : device_(device), directory_(std::move(directory)) {}

// The order matters. The times thread and the event watch stop first, since both add to the queue.
// Commands still pending are then written as far as they got, and stopping_ lets the writer leave
// once the queue is empty. Only after its join can the file be closed.
CommandTrace::~CommandTrace() {
  device_.setEventTags(nullptr);
  if (!writer_.joinable()) return;
  if (times_.joinable()) {
    {
      platform::MutexLock hold(timesLock_);
      timesEnd_ = true;
    }
    timesWake_.notify_all();
    times_.join();
  }
  device_.setEventWatch({});
  {
    platform::MutexLock hold(lock_);
    while (!pending_.empty()) finishLocked(pending_.begin()->first);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
  if (file_ != nullptr) std::fclose(file_);
}

void CommandTrace::bodyStarts(std::uint64_t sequence, const std::string& line) {
  device_.setEventTags(json{{"seq", sequence}});
  if (!writer_.joinable()) return;
  // What came or went since the last look is written before this command.
  if (times_.joinable()) pollTimes();
  picture::sim::SceneView view = picture::sim::lookedView(device_);
  const MaskedLine masked = maskedLine(line);
  platform::MutexLock hold(lock_);
  remember(typed_, masked.typed);
  Pending& pending = pending_[sequence];
  // The command was answered before its body began, and that record has already been queued. The
  // body gets a second record of its own, marked as answered so that bodyEnded finishes it.
  if (answeredEarly_.erase(sequence) > 0) {
    pending.answered = true;
    pending.record = {
        {"record", "late body"}, {"seq", sequence}, {"line", masked.line}};
  }
  pending.started = true;
  pending.before = std::move(view);
  running_ = sequence;
}

void CommandTrace::bodyEnded(std::uint64_t sequence) {
  device_.setEventTags(nullptr);
  if (!writer_.joinable()) return;
  picture::sim::SceneView view = picture::sim::lookedView(device_);
  platform::MutexLock hold(lock_);
  // Zero means that no command runs; events from here on are written on their own.
  running_ = 0;
  Pending& pending = pending_[sequence];
  pending.after = std::move(view);
  pending.ended = true;
  if (pending.answered) finishLocked(sequence);
}

// The answer may come before, during or after the body. Without a started body the record is
// finished at once, with "ran" false; after an ended one it is finished here too; in between, it
// waits for bodyEnded.
void CommandTrace::answered(const runner::Answered& answered) {
  if (!writer_.joinable()) return;
  const MaskedLine masked = maskedLine(answered.line);
  json record{{"record", "command"},
              {"seq", answered.sequence},
              {"t", milliseconds(device_.secondsAt(answered.start))},
              {"line", masked.line},
              {"ms", answered.ms}};
  if (answered.tooLong) record["too_long"] = true;
  if (masked.characters) record["typed_characters"] = *masked.characters;
  json reply = json::parse(answered.reply, nullptr, false);
  platform::MutexLock hold(lock_);
  // Must come before the reply is masked, as the reply may repeat what this very command typed.
  remember(typed_, masked.typed);
  record["reply"] = reply.is_discarded()
                        ? json(nullptr)
                        : maskedReply(std::move(reply), typed_);
  Pending& pending = pending_[answered.sequence];
  pending.record = std::move(record);
  pending.answered = true;
  if (!pending.started) {
    answeredEarly_.insert(answered.sequence);
    // A 65th number pushes one out, so the set stays at 64 even if those bodies never begin.
    if (answeredEarly_.size() > kEarlyKept) {
      answeredEarly_.erase(answeredEarly_.begin());
    }
  }
  if (!pending.started || pending.ended) finishLocked(answered.sequence);
}

void CommandTrace::onEvent(const platform::sim::SimDevice::EventSeen& seen) {
  json event = seen.event;
  event["t"] = seen.t;
  if (seen.reached) {
    event["reached"] = {seen.reached->x, seen.reached->y, seen.reached->width,
                        seen.reached->height};
  }
  platform::MutexLock hold(lock_);
  auto running = pending_.find(running_);
  // The event belongs to the running command: it is kept in that command's record, and a tap or
  // drag is also marked in its pictures.
  if (running_ != 0 && running != pending_.end()) {
    if (auto touch = touchOf(seen.event, seen.reached)) {
      running->second.touches.push_back(*touch);
    }
    running->second.events.push_back(std::move(event));
    return;
  }
  // Between commands: written as it happens.
  queue_.push_back(Output{
      json{{"record", "event"}, {"t", seen.t}, {"event", event}}, {}, {}, {}});
  ++queued_;
  changed_.notify_all();
}

void CommandTrace::watchTimes() {
  // Often enough that a change is written about when it happens; the
  // moments are the scene's, so a late look loses none.
  constexpr auto kTurn = std::chrono::milliseconds(50);
  platform::MutexLock hold(timesLock_);
  while (!timesEnd_) {
    // pollTimes takes timesLock_ itself, so it has to be free during the call. timesEnd_ is then
    // looked at again, because a wake sent meanwhile would be missed and cost a full 50 ms wait.
    hold.unlock();
    pollTimes();
    hold.lock();
    if (!timesEnd_) hold.waitFor(timesWake_, kTurn);
  }
}

// Called by the times thread and by bodyStarts. Holding timesLock_ throughout makes each look
// start where the last one ended, so two callers never ask for the same stretch. lock_ is taken
// inside timesLock_; taking them the other way round elsewhere could deadlock.
void CommandTrace::pollTimes() {
  platform::MutexLock times(timesLock_);
  const double now = device_.secondsAt(device_.clock().now());
  if (!(now > polled_)) return;
  std::vector<json> changes = device_.timedChanges(polled_, now);
  polled_ = now;
  if (changes.empty()) return;
  platform::MutexLock hold(lock_);
  for (json& change : changes) {
    change["t"] = milliseconds(change.value("t", 0.0));
    json record{{"record", "event"}, {"t", change["t"]}, {"event", change}};
    // Not caused by the command that runs, but seen while it did.
    if (running_ != 0) record["during"] = running_;
    queue_.push_back(Output{std::move(record), {}, {}, {}});
    ++queued_;
  }
  changed_.notify_all();
}

// The caller holds lock_. An unknown sequence does nothing. A command that was never answered, as
// can happen at shutdown, gets a minimal record, and a body that began but did not end is marked
// unfinished.
void CommandTrace::finishLocked(std::uint64_t sequence) {
  auto found = pending_.find(sequence);
  if (found == pending_.end()) return;
  Pending& pending = found->second;
  Output output;
  output.record = std::move(pending.record);
  if (!output.record.is_object()) {
    output.record = {{"record", "command"}, {"seq", sequence}};
  }
  output.record["events"] = std::move(pending.events);
  output.record["ran"] = pending.started;
  if (pending.started && !pending.ended) output.record["unfinished"] = true;
  output.touches = std::move(pending.touches);
  output.before = std::move(pending.before);
  output.after = std::move(pending.after);
  pending_.erase(found);
  queue_.push_back(std::move(output));
  ++queued_;
  changed_.notify_all();
}

void CommandTrace::flush() {
  platform::MutexLock hold(lock_);
  // Fixed on entry, so records queued later do not prolong the wait: with 7 queued and 5 written
  // it waits for two.
  const std::uint64_t target = queued_;
  while (written_ < target) hold.wait(changed_);
}

void CommandTrace::drain() {
  for (;;) {
    Output output;
    std::vector<std::string> typed;
    {
      platform::MutexLock hold(lock_);
      while (!stopping_ && queue_.empty()) hold.wait(changed_);
      // Reached with an empty queue only when stopping, so what was queued before the end is still
      // written.
      if (queue_.empty()) return;
      output = std::move(queue_.front());
      queue_.pop_front();
      typed = typed_;
    }
    try {
      write(std::move(output), typed);
    } catch (...) {
      // A record that cannot be made is lost; the runner serves on.
    }
    {
      platform::MutexLock hold(lock_);
      // Counted even when the write threw; otherwise flush would wait forever for the lost record.
      ++written_;
    }
    changed_.notify_all();
  }
}

void CommandTrace::write(Output output, const std::vector<std::string>& typed) {
  json& record = output.record;
  maskStrings(record, typed);
  const std::uint64_t sequence = record.value("seq", std::uint64_t{0});
  const auto picture = [&](const picture::sim::SceneView& view,
                           const char* when) {
    picture::sim::ScenePictureOptions options;
    options.heading = std::string(when) + " command " +
                      std::to_string(sequence) + ": " +
                      record.value("line", std::string());
    options.valuesHidden = true;
    options.touches = output.touches;
    std::string svg = picture::sim::scenePicture(view, options);
    for (const std::string& secret : typed) {
      // The picture holds its text XML-escaped, so the typed text is escaped before the search:
      // a&b is looked for as a&amp;b.
      svg = maskedText(std::move(svg), {picture::escapeXml(secret)});
    }
    const std::string name = numbered(sequence, when);
    writeFile(name, svg);
    record[when] = name;
  };
  if (output.before) picture(*output.before, "before");
  if (output.after) picture(*output.after, "after");
  writeLine(record);
}

void CommandTrace::writeFile(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(*directory_) / name;
  std::FILE* file = std::fopen(path.c_str(), "w");
  const bool written =
      file != nullptr &&
      std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered text may reach the disk only at the close, so a failed close counts as a failed
  // write.
  if (file != nullptr && std::fclose(file) != 0) failed(path.string());
  if (!written) failed(path.string());
}

void CommandTrace::writeLine(const json& record) {
  // Without indentation the record stays on one line, and bytes that are not valid UTF-8 are
  // replaced where dump would otherwise throw. The flush after it puts each record in the file at
  // once.
  const std::string line =
      record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) {
    failed(*directory_ + "/" + kTraceFile);
  }
}

void CommandTrace::failed(const std::string& path) {
  // Only the first failure is reported; later writes are still tried.
  if (failed_) return;
  failed_ = true;
  std::cerr << "pelmot-runner: the trace cannot be written to " << path
            << "; it goes on where it can\n";
}

}  // namespace pelmot::tools
