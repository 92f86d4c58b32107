#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

// The kinds of the lines the runner writes for hosts and people to read
// back: the event log's lines and the events a trace keeps (each names its
// kind under "event"), and the trace's own lines (under "record"). Each
// kind's word is written once, in the table behind `recordKindName`, and
// every writer and reader goes through it, so that no kind is a string
// compared in two files. The words are what logs and traces already on
// disk hold: a word changed here is one every reader of them loses.
namespace pelmot::platform {

enum class RecordKind {
  // The first line of the event log and of the trace: what the run serves.
  kRun,
  // What was done to the device, or what it did by itself.
  kTap,
  kDrag,
  kKey,
  kText,  // typed text: its app and number of characters, never the text
  kIssue,
  kFault,
  kScreen,  // an app showed another of its screens
  kAppear,  // a node came at its moment of the scene (the trace's only)
  kVanish,  // a node went at its moment of the scene (the trace's only)
  // The trace's lines.
  kCommand,   // one command: its line, reply and events
  kLateBody,  // the body of a command answered before it began
  kEvent,     // an event seen between the commands
};

// The keys a line names its kind under: an event (in the event log, and in
// a trace's "events" and "event") and a trace record.
inline constexpr char kEventKey[] = "event";
inline constexpr char kRecordKey[] = "record";

// The word `kind` is written as ("late body" for kLateBody).
std::string_view recordKindName(RecordKind kind);

// The kind written as exactly `word`, or absent.
std::optional<RecordKind> recordKindNamed(std::string_view word);

// Every kind, in the order above.
std::span<const RecordKind> recordKinds();

// Which of the two keys name `kind`: kEventKey for what the device records,
// kRecordKey for the trace's lines, both for kRun.
bool namedAsEvent(RecordKind kind);
bool namedAsRecord(RecordKind kind);

// The kind that `line` names under `key` (kEventKey or kRecordKey); absent
// when `line` is no object, has no text there, or one no kind is written as.
std::optional<RecordKind> kindOfLine(const nlohmann::json& line,
                                     std::string_view key);

}  // namespace pelmot::platform
