/*
 * Writes a trace of what a runner serves: JSON lines for commands and events, with SVG pictures of
 * the screen before and after a command. bodyStarts, bodyEnded, answered and onEvent gather a
 * command in pending_ under its sequence number; finishLocked moves it to queue_, from which a
 * writer thread draws and writes. A second thread looks for changes that come with time alone.
 * Typed texts are masked before a line, reply or view is stored. lock_ guards the shared state,
 * and timesLock_ is taken first where both are held. Without a directory, only the device's event
 * tags are set.
 */
#include "tools/command_trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>

#include "command/protocol.h"
#include "command/words.h"
#include "platform/element_types.h"
#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/text.h"

namespace pelmot::tools {

namespace {

namespace field = platform::record_field;
using nlohmann::json;
using picture::TouchMark;
using platform::kEventKey;
using platform::kRecordKey;
using platform::RecordKind;
using platform::recordKindName;
using platform::Snapshot;

constexpr char kBullet[] = "\u2022";
// Answered-early numbers kept: enough for any job still to begin.
constexpr std::size_t kEarlyKept = 64;
// Typed texts kept to mask whatever the screen shows: the latest ones (an
// app sent behind may still hold them when it comes back).
constexpr std::size_t kLatestTyped = 8;

// The result is still in seconds, rounded to three decimals: 1.23456 gives 1.235.
double milliseconds(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

// Gives "[1 character]" or "[9 characters]", so that a masked line still tells the length.
std::string charactersWord(std::size_t characters) {
  // Appended in turn: GCC 12 at -O3 warns falsely (-Wrestrict) about the
  // operator+ form.
  std::string word = "[";
  word += std::to_string(characters);
  word += characters == 1 ? " character]" : " characters]";
  return word;
}

// Compares whole texts, for labels and values outside fields: if a part were enough, a typed "a"
// would mask every label with that letter.
bool isOneOf(const std::string& text, const std::vector<std::string>& typed) {
  return !text.empty() &&
         std::find(typed.begin(), typed.end(), text) != typed.end();
}

// Whether a field's value `text` holds a typed text, or a part of one (a
// field that took only some of it).
bool holdsOneOf(const std::string& text,
                const std::vector<std::string>& typed) {
  if (text.empty()) return false;
  for (const std::string& secret : typed) {
    // Searched both ways round: with "abcd" typed, "xabcd" holds it and "abc" is a part of it.
    // Empty texts are passed over, since find() sees an empty string in any text.
    if (!secret.empty() && (text.find(secret) != std::string::npos ||
                            secret.find(text) != std::string::npos)) {
      return true;
    }
  }
  return false;
}

void maskNode(Snapshot& node, const std::vector<std::string>& typed) {
  // Values that are not text stay as they are. A secure field is masked even when typed is empty,
  // another field when it holds all or part of a typed text, and anything else only on an exact
  // match.
  if (std::string* text = std::get_if<std::string>(&node.value)) {
    const bool field = platform::isFieldType(node.elementType);
    if ((field &&
         (node.elementType == platform::ElementType::kSecureTextField ||
          holdsOneOf(*text, typed))) ||
        (!field && isOneOf(*text, typed))) {
      *text = bullets(*text);
    }
  }
  if (isOneOf(node.label, typed)) node.label = bullets(node.label);
  for (Snapshot& child : node.children) maskNode(child, typed);
}

// Whether a field of `node`'s subtree holds `text`.
bool fieldHolds(const Snapshot& node, const std::string& text) {
  // The view must not be masked yet, as bullets would no longer match the text.
  if (const std::string* value = node.textValue();
      value != nullptr && platform::isFieldType(node.elementType) &&
      holdsOneOf(*value, {text})) {
    return true;
  }
  for (const Snapshot& child : node.children) {
    if (fieldHolds(child, text)) return true;
  }
  return false;
}

bool shownIn(const picture::sim::SceneView& view, const std::string& text) {
  for (const auto& app : view.apps) {
    if (app.snapshot && fieldHolds(*app.snapshot, text)) return true;
  }
  return false;
}

// An estimate for the limit that finishLocked keeps. Strings count by capacity, the room they have
// reserved, rather than by length.
std::size_t bytesOf(const Snapshot& node) {
  std::size_t bytes =
      sizeof(Snapshot) + node.label.capacity() + node.identifier.capacity();
  if (const std::string* text = node.textValue()) bytes += text->capacity();
  for (const Snapshot& child : node.children) bytes += bytesOf(child);
  return bytes;
}

std::size_t bytesOf(const picture::sim::SceneView& view) {
  std::size_t bytes = sizeof view;
  for (const auto& app : view.apps) {
    // The entries of hidden are counted as one bit each.
    bytes += sizeof app + app.hidden.size() / 8;
    if (app.snapshot) bytes += bytesOf(*app.snapshot);
  }
  return bytes;
}

// Absent unless the value is an array of exactly two numbers; the event then simply leaves no
// mark.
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
  const std::optional<RecordKind> kind = platform::kindOfLine(event, kEventKey);
  TouchMark mark;
  mark.reached = reached;
  if (kind == RecordKind::kTap) {
    // A missing key gives null, which pointOf turns away.
    const auto point = pointOf(event.value(field::kPoint, json()));
    if (!point) return std::nullopt;
    // A tap ends where it begins, so both ends of the mark are set.
    mark.from = mark.to = *point;
    return mark;
  }
  if (kind == RecordKind::kDrag) {
    const auto from = pointOf(event.value(field::kFrom, json()));
    const auto to = pointOf(event.value(field::kTo, json()));
    if (!from || !to) return std::nullopt;
    mark.kind = TouchMark::Kind::kDrag;
    mark.from = *from;
    mark.to = *to;
    return mark;
  }
  return std::nullopt;
}

// Zeros fill the number up to six digits so that names sort in command order. A longer number is
// written in full, and the buffer has room for the largest 64-bit one.
std::string numbered(std::uint64_t sequence, const char* what) {
  char name[64];
  std::snprintf(name, sizeof name, "%06llu-%s.svg",
                static_cast<unsigned long long>(sequence), what);
  return name;
}

// Whether `name` is a file a trace writes: its lines, or a picture
// ("000012-before.svg").
bool traceFileName(const std::string& name) {
  if (name == CommandTrace::kTraceFile) return true;
  const std::size_t dash = name.find('-');
  // At least one digit must stand before the dash. Their count is free, since numbered() goes past
  // six when it has to.
  if (dash == 0 || dash == std::string::npos) return false;
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  const std::string rest = name.substr(dash);
  return rest == std::string("-") + field::kBefore + ".svg" ||
         rest == std::string("-") + field::kAfter + ".svg";
}

// A file made new in the directory `folder`: never through a link, never
// over anything there (a pipe, a device, a file). -1 with errno set when
// it cannot be.
int createdIn(int folder, const std::string& name) {
  // O_EXCL makes the call fail if the name exists in any form. openat stays with the directory
  // opened at the start, even if its path is renamed later.
  return ::openat(folder, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The name of the first thing of a trace that `folder` holds, or "".
std::string traceThingIn(int folder) {
  // fdopendir takes over the descriptor and closedir closes it, so a copy is used and folder stays
  // open for the caller.
  const int listed = ::dup(folder);
  if (listed < 0) return "";
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return "";
  }
  std::string found;
  while (const dirent* entry = ::readdir(entries)) {
    if (traceFileName(entry->d_name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(entries);
  return found;
}

void skip(json& record, const std::string& name, const std::string& why) {
  // push_back turns a missing entry into an array, so the names add up, while the reason is that
  // of the latest call.
  record[field::kPicturesSkipped].push_back(name);
  record[field::kSkippedBecause] = why;
}

}  // namespace

std::optional<std::size_t> typedTextWord(
    const std::vector<std::string>& words) {
  // The word after the command word and the arguments its protocol row
  // puts before the one of kind text.
  const command::CommandRow* row =
      words.empty() ? nullptr : command::protocolRow(words[0]);
  // An empty line and a command that the protocol does not know have no text word.
  if (row == nullptr) return std::nullopt;
  const std::optional<std::size_t> position =
      row->position(command::Kind::kText);
  // The position counts arguments without the command word, hence the + 1. At position 1 the text
  // is words[2], so a line of two words lacks it.
  if (!position || words.size() <= *position + 1) return std::nullopt;
  return *position + 1;
}

MaskedLine maskedLine(const std::string& line) {
  MaskedLine masked;
  const std::vector<std::string> words = command::splitAtSpaces(line);
  const std::optional<std::size_t> textWord = typedTextWord(words);
  if (!textWord) {
    masked.line = line;
    return masked;
  }
  // Every word from the text on is masked: a host that sent its text
  // unencoded sent its spaces too.
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Suppose the text is the second argument. "cmd id hello%20you" becomes "cmd id [9
    // characters]", and typed is "hello you". Sent unencoded, the line has four words and becomes
    // "cmd id [5 characters] [3 characters]"; characters is then 5 and typed stays absent.
    if (i > 0) masked.line += ' ';
    if (i < *textWord) {
      masked.line += words[i];
      continue;
    }
    const std::optional<std::string> text =
        platform::removingPercentEncoding(words[i]);
    // A word whose encoding is broken is counted as it stands.
    const std::size_t characters =
        platform::characterCount(text.value_or(words[i]));
    masked.line += charactersWord(characters);
    if (i == *textWord) masked.characters = characters;
  }
  // Only a line that can type its text puts it into a field.
  if (words.size() == *textWord + 1) {
    std::optional<std::string> text =
        platform::removingPercentEncoding(words[*textWord]);
    if (text && !text->empty()) masked.typed = std::move(text);
  }
  return masked;
}

std::string bullets(const std::string& text) {
  std::string out;
  // Counts characters, not bytes, so a letter of several bytes gives one bullet.
  const std::size_t count = platform::characterCount(text);
  for (std::size_t i = 0; i < count; ++i) out += kBullet;
  return out;
}

json maskedReply(json value, const std::vector<std::string>& typed) {
  // A reply without an elements array goes back unchanged, and so does any reply while there is no
  // typed text to look for.
  if (typed.empty() || !value.is_object() || !value.contains("elements") ||
      !value["elements"].is_array()) {
    return value;
  }
  for (json& element : value["elements"]) {
    if (!element.is_object()) continue;
    auto label = element.find("label");
    // As in maskNode, a label must equal a typed text as a whole, while a field's value below is
    // masked on a partial match too.
    if (label != element.end() && label->is_string() &&
        isOneOf(label->get<std::string>(), typed)) {
      *label = bullets(label->get<std::string>());
    }
    if (element.value("type", "") != "field") continue;
    auto found = element.find("value");
    if (found == element.end() || !found->is_string()) continue;
    if (holdsOneOf(found->get<std::string>(), typed)) {
      *found = bullets(found->get<std::string>());
    }
  }
  return value;
}

void maskView(picture::sim::SceneView& view,
              const std::vector<std::string>& typed) {
  for (auto& app : view.apps) {
    if (app.snapshot) maskNode(*app.snapshot, typed);
  }
}

// Without a directory the trace has no file and no threads. The later calls tell this by writer_
// not being joinable.
platform::Result<std::unique_ptr<CommandTrace>> CommandTrace::open(
    platform::sim::SimDevice& device, std::optional<std::string> directory,
    const json& run, std::size_t queuedMost) {
  std::FILE* file = nullptr;
  int folder = -1;
  if (directory) {
    std::error_code error;
    // The error is not looked at, because the open with O_DIRECTORY fails if no directory came of
    // this and gives the message. A directory that exists already is accepted.
    std::filesystem::create_directories(*directory, error);
    folder = ::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      return platform::Error{*directory +
                             ": cannot be made a directory for the trace"};
    }
    // Has to come before the trace file is created, which would itself be found here.
    if (const std::string there = traceThingIn(folder); !there.empty()) {
      ::close(folder);
      return platform::Error{*directory + ": holds a trace already (" + there +
                             "); give a new or empty directory"};
    }
    const int fd = createdIn(folder, kTraceFile);
    file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr) {
      // errno is saved first, since the closes may change it. fd is still open if fdopen was what
      // failed; after success the stream owns it.
      const int why = errno;
      if (fd >= 0) ::close(fd);
      ::close(folder);
      return platform::Error{*directory + "/" + kTraceFile +
                             ": cannot be written: " + std::strerror(why)};
    }
  }
  // From here on the trace owns folder and its destructor closes it; the error returns above close
  // it themselves.
  std::unique_ptr<CommandTrace> trace(
      new CommandTrace(device, std::move(directory), folder));
  if (file == nullptr) return trace;
  trace->file_ = file;
  trace->queuedMost_ = queuedMost;
  // Anything but an object is replaced by an empty one, so that the first line is a run record in
  // either case.
  json first = run.is_object() ? run : json::object();
  first.erase(kEventKey);
  first[kRecordKey] = recordKindName(RecordKind::kRun);
  first[field::kTime] = milliseconds(device.secondsAt(device.clock().now()));
  // Written directly, before the writer thread exists; after that, file_ belongs to that thread
  // until the destructor has joined it.
  trace->writeLine(first);
  // The threads and the watch keep this pointer. It stays right when the unique_ptr moves to the
  // caller, and the destructor ends all three before the object goes.
  CommandTrace* self = trace.get();
  trace->writer_ = std::thread([self] { self->drain(); });
  {
    platform::MutexLock hold(trace->timesLock_);
    // Set before the timing thread starts, so that its first look covers only the time since the
    // trace was opened.
    trace->polled_ = device.secondsAt(device.clock().now());
  }
  if (device.hasTimedNodes()) {
    trace->times_ = std::thread([self] { self->watchTimes(); });
  }
  // Comes last, when the writer is there to take what onEvent queues.
  device.setEventWatch([self](const platform::sim::SimDevice::EventSeen& seen) {
    self->onEvent(seen);
  });
  return trace;
}

CommandTrace::CommandTrace(platform::sim::SimDevice& device,
                           std::optional<std::string> directory, int folder)
    : device_(device), directory_(std::move(directory)), folder_(folder) {}

CommandTrace::~CommandTrace() {
  device_.setEventTags(nullptr);
  if (!writer_.joinable()) {
    if (folder_ >= 0) ::close(folder_);
    return;
  }
  // What can still add records is stopped first, the timing thread and then the watch. Only then
  // are open commands finished and the writer told to stop; in another order a record could arrive
  // after the writer has gone.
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
    // finishLocked takes its entry out of pending_, so the loop ends, and a command without an
    // answer or an end is written as far as it got. The stop and its deadline are set under the
    // lock with which drain() reads them.
    platform::MutexLock hold(lock_);
    while (!pending_.empty()) finishLocked(pending_.begin()->first);
    stopping_ = true;
    stopBy_ = std::chrono::steady_clock::now() + kStopWithin;
  }
  changed_.notify_all();
  // The writer empties the queue before it returns, so the file is closed after the last line.
  writer_.join();
  if (file_ != nullptr) std::fclose(file_);
  ::close(folder_);
}

// Needs lock_ held, as both callers do, since typed_ is shared.
std::vector<std::string> CommandTrace::typedTexts() const {
  std::vector<std::string> texts;
  texts.reserve(typed_.size());
  for (const Typed& typed : typed_) texts.push_back(typed.text);
  return texts;
}

// Takes lock_ itself, so callers must not hold it.
picture::sim::SceneView CommandTrace::viewNow(std::uint64_t sequence) {
  picture::sim::SceneView view = picture::sim::lookedView(device_);
  picture::sim::keepWhatIsSeen(view);
  std::vector<std::string> typed;
  {
    platform::MutexLock hold(lock_);
    // What no field on the screen holds, of all but the latest, goes.
    std::erase_if(typed_, [&](const Typed& kept) {
      // Counted in command numbers: a text typed by command 5 is kept up to command 12 whatever is
      // shown, and from 13 on while a field still holds it. This must look at the view before it
      // is masked.
      return kept.sequence + kLatestTyped <= sequence &&
             !shownIn(view, kept.text);
    });
    typed = typedTexts();
  }
  maskView(view, typed);
  return view;
}

void CommandTrace::bodyStarts(std::uint64_t sequence, const std::string& line) {
  // Done even when no trace is written, so that the device's events carry the number of their
  // command.
  device_.setEventTags(json{{field::kSequence, sequence}});
  if (!writer_.joinable()) return;
  // What came or went since the last look is written before this command.
  if (times_.joinable()) pollTimes();
  const MaskedLine masked = maskedLine(line);
  // Must come before viewNow, which masks with what typed_ holds by then.
  if (masked.typed) {
    platform::MutexLock hold(lock_);
    // A text typed again keeps one entry, which moves to the end with the new number and so is
    // kept for longer.
    std::erase_if(
        typed_, [&](const Typed& kept) { return kept.text == *masked.typed; });
    typed_.push_back(Typed{*masked.typed, sequence});
  }
  picture::sim::SceneView view = viewNow(sequence);
  const std::size_t bytes = bytesOf(view);
  platform::MutexLock hold(lock_);
  Pending& pending = pending_[sequence];
  // The answer came before the body, so the command's record is already queued. A second record
  // under the same number takes what the body does, and bodyEnded can finish it without waiting
  // for an answer.
  if (answeredEarly_.erase(sequence) > 0) {
    pending.answered = true;
    pending.record = {{kRecordKey, recordKindName(RecordKind::kLateBody)},
                      {field::kSequence, sequence},
                      {field::kLine, masked.line}};
  }
  pending.started = true;
  pending.before = std::move(view);
  pending.bytes += bytes;
  // From here on onEvent files what happens under this command.
  running_ = sequence;
}

void CommandTrace::bodyEnded(std::uint64_t sequence) {
  device_.setEventTags(nullptr);
  if (!writer_.joinable()) return;
  // The look comes before running_ is cleared, so events up to then still belong to the command.
  picture::sim::SceneView view = viewNow(sequence);
  const std::size_t bytes = bytesOf(view);
  platform::MutexLock hold(lock_);
  running_ = 0;
  Pending& pending = pending_[sequence];
  pending.after = std::move(view);
  pending.bytes += bytes;
  pending.ended = true;
  // If the answer is still to come, the entry waits in pending_ and answered() finishes it.
  if (pending.answered) finishLocked(sequence);
}

void CommandTrace::answered(const runner::Answered& answered) {
  if (!writer_.joinable()) return;
  const MaskedLine masked = maskedLine(answered.line);
  json record{{kRecordKey, recordKindName(RecordKind::kCommand)},
              {field::kSequence, answered.sequence},
              {field::kTime, milliseconds(device_.secondsAt(answered.start))},
              {field::kLine, masked.line},
              {field::kMilliseconds, answered.ms}};
  if (answered.tooLong) record[field::kTooLong] = true;
  if (masked.characters) {
    record[field::kTypedCharacters] = *masked.characters;
  }
  // Parsed without exceptions; a reply that is not JSON is recorded as null.
  json reply = json::parse(answered.reply, nullptr, false);
  platform::MutexLock hold(lock_);
  std::vector<std::string> typed = typedTexts();
  // The body may not have started, in which case typed_ lacks this command's own text, yet its
  // reply has to be masked as well.
  if (masked.typed) typed.push_back(*masked.typed);
  record[field::kReply] = reply.is_discarded()
                              ? json(nullptr)
                              : maskedReply(std::move(reply), typed);
  Pending& pending = pending_[answered.sequence];
  pending.record = std::move(record);
  pending.answered = true;
  // The number is remembered so that a body starting later gets its late record. Such a body may
  // never start, so the set is kept small.
  if (!pending.started) {
    answeredEarly_.insert(answered.sequence);
    if (answeredEarly_.size() > kEarlyKept) {
      answeredEarly_.erase(answeredEarly_.begin());
    }
  }
  // With no body begun there is nothing to wait for; while one runs, bodyEnded finishes the
  // command.
  if (!pending.started || pending.ended) finishLocked(answered.sequence);
}

void CommandTrace::onEvent(const platform::sim::SimDevice::EventSeen& seen) {
  json event = seen.event;
  event[field::kTime] = seen.t;
  if (seen.reached) {
    event[field::kReached] = {seen.reached->x, seen.reached->y,
                              seen.reached->width, seen.reached->height};
  }
  platform::MutexLock hold(lock_);
  auto running = pending_.find(running_);
  // A running_ of 0 means that no command's body runs. The touch is kept beside the event, since
  // the pictures draw it.
  if (running_ != 0 && running != pending_.end()) {
    if (auto touch = touchOf(seen.event, seen.reached)) {
      running->second.touches.push_back(*touch);
    }
    running->second.events.push_back(std::move(event));
    return;
  }
  // Between commands: written as it happens.
  queue_.push_back(Output{json{{kRecordKey, recordKindName(RecordKind::kEvent)},
                               {field::kTime, seen.t},
                               {field::kEvent, event}},
                          {},
                          {},
                          {}});
  // Counts the records ever queued, which flush() compares with written_.
  ++queued_;
  changed_.notify_all();
}

void CommandTrace::watchTimes() {
  // Often enough that a change is written about when it happens; the
  // moments are the scene's, so a late look loses none.
  constexpr auto kTurn = std::chrono::milliseconds(50);
  platform::MutexLock hold(timesLock_);
  while (!timesEnd_) {
    // pollTimes takes timesLock_ itself, so it is let go for the call.
    hold.unlock();
    pollTimes();
    hold.lock();
    // The end may have been announced during the look, when nothing was waiting for it; without
    // this test the thread would sleep a whole turn more.
    if (!timesEnd_) hold.waitFor(timesWake_, kTurn);
  }
}

void CommandTrace::pollTimes() {
  // Held to the end, since the timing thread and bodyStarts both come here: their looks follow one
  // another, each starting at the moment where the one before stopped.
  platform::MutexLock times(timesLock_);
  const double now = device_.secondsAt(device_.clock().now());
  if (!(now > polled_)) return;
  std::vector<json> changes = device_.timedChanges(polled_, now);
  polled_ = now;
  if (changes.empty()) return;
  // Taken while timesLock_ is held. Taking the two the other way round anywhere could deadlock.
  platform::MutexLock hold(lock_);
  for (json& change : changes) {
    change[field::kTime] = milliseconds(change.value(field::kTime, 0.0));
    json record{{kRecordKey, recordKindName(RecordKind::kEvent)},
                {field::kTime, change[field::kTime]},
                {field::kEvent, change}};
    // Not caused by the command that runs, but seen while it did.
    if (running_ != 0) record[field::kDuring] = running_;
    queue_.push_back(Output{std::move(record), {}, {}, {}});
    ++queued_;
  }
  changed_.notify_all();
}

// Needs lock_ held. A number without an entry is ignored.
void CommandTrace::finishLocked(std::uint64_t sequence) {
  auto found = pending_.find(sequence);
  if (found == pending_.end()) return;
  Pending& pending = found->second;
  Output output;
  output.record = std::move(pending.record);
  // No answer has filled the record, so a bare one with the number takes its place.
  if (!output.record.is_object()) {
    output.record = {{kRecordKey, recordKindName(RecordKind::kCommand)},
                     {field::kSequence, sequence}};
  }
  output.record[field::kEvents] = std::move(pending.events);
  output.record[field::kRan] = pending.started;
  // This is the case when the destructor finishes a command whose body has not ended.
  if (pending.started && !pending.ended) {
    output.record[field::kUnfinished] = true;
  }
  output.touches = std::move(pending.touches);
  // The limit covers views that wait in the queue, not the one being drawn. With a limit of 100,
  // 70 waiting and 40 new, both new pictures are dropped, but the record is still queued and names
  // them as skipped.
  if (queuedBytes_ + pending.bytes > queuedMost_) {
    // Memory stays bounded whatever the screens: these are not drawn.
    const std::pair<const char*, bool> taken[] = {
        {field::kBefore, pending.before.has_value()},
        {field::kAfter, pending.after.has_value()}};
    for (const auto& [when, view] : taken) {
      if (view) {
        skip(output.record, numbered(sequence, when),
             "too many pictures were waiting to be drawn");
      }
    }
  } else {
    output.before = std::move(pending.before);
    output.after = std::move(pending.after);
    output.bytes = pending.bytes;
    queuedBytes_ += output.bytes;
  }
  // pending refers into the map, so the entry may go only after its parts have been taken.
  pending_.erase(found);
  queue_.push_back(std::move(output));
  ++queued_;
  changed_.notify_all();
}

void CommandTrace::flush() {
  platform::MutexLock hold(lock_);
  // Read once, so records queued during the wait do not prolong it.
  const std::uint64_t target = queued_;
  while (written_ < target) hold.wait(changed_);
}

void CommandTrace::drain() {
  for (;;) {
    Output output;
    bool late = false;
    {
      platform::MutexLock hold(lock_);
      while (!stopping_ && queue_.empty()) hold.wait(changed_);
      // An empty queue after the wait means that the trace is stopping; what was queued before is
      // written first.
      if (queue_.empty()) return;
      output = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= output.bytes;
      late = stopping_ && std::chrono::steady_clock::now() > stopBy_;
    }
    try {
      // Runs without lock_, so that commands can go on while a picture is drawn.
      write(std::move(output), late);
    } catch (...) {
      // A record that cannot be made is lost; the runner serves on.
    }
    {
      platform::MutexLock hold(lock_);
      // Counted even if write threw, or flush() would wait for this record for ever.
      ++written_;
    }
    changed_.notify_all();
  }
}

void CommandTrace::write(Output output, bool late) {
  json& record = output.record;
  const std::uint64_t sequence =
      record.value(field::kSequence, std::uint64_t{0});
  const auto picture = [&](const picture::sim::SceneView& view,
                           const char* when) {
    const std::string name = numbered(sequence, when);
    if (late) {
      skip(record, name, "the runner stopped before it was drawn");
      return;
    }
    picture::sim::ScenePictureOptions options;
    // The line in the record is masked already, so the heading shows no typed text.
    options.heading = std::string(when) + " command " +
                      std::to_string(sequence) + ": " +
                      record.value(field::kLine, std::string());
    options.touches = output.touches;
    options.key = false;
    options.onlySeen = true;
    if (writeFile(name, picture::sim::scenePicture(view, options))) {
      record[when] = name;
    } else {
      skip(record, name, "it could not be written");
    }
  };
  // Pictures go before the line, because they put their names or the reason for skipping into the
  // record. A picture named in the trace is thus already on disk as a file.
  if (output.before) picture(*output.before, field::kBefore);
  if (output.after) picture(*output.after, field::kAfter);
  writeLine(record);
}

bool CommandTrace::writeFile(const std::string& name, const std::string& text) {
  const std::string path = *directory_ + "/" + name;
  const int fd = createdIn(folder_, name);
  if (fd < 0) {
    failed(path + " (" + std::strerror(errno) + ")");
    return false;
  }
  bool written = true;
  for (std::size_t at = 0; written && at < text.size();) {
    // write may take only part of the text, so at moves on by what it took. An interrupted call is
    // repeated, and zero bytes count as failure, which keeps the loop from running for ever.
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0) written = false;
  if (!written) failed(path);
  return written;
}

void CommandTrace::writeLine(const json& record) {
  // Broken UTF-8 is replaced, where dump() would otherwise throw and the record be lost.
  const std::string line =
      record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // Flushed after each line, so that a line survives if the process dies right after it.
  if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) {
    failed(*directory_ + "/" + kTraceFile);
  }
}

void CommandTrace::failed(const std::string& path) {
  // Said once, however many files fail. The calls come from open() before the writer starts and
  // then from the writer, so failed_ needs no lock.
  if (failed_) return;
  failed_ = true;
  std::cerr << "pelmot-runner: the trace cannot be written to " << path
            << "; it goes on where it can\n";
}

}  // namespace pelmot::tools
