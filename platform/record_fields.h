#pragma once

// The names of the fields of the event log's and the trace's lines, each
// written once here for the writers and the readers (the trace, its
// report, its pictures): every field of the trace's records and of the
// run's line, and those of the events that are read back. A field of an
// event that only its writer names (a drag's "press", a fault's "did") is
// left to its writer. The kinds of the lines are in record_kinds.h. Like
// the kinds, the names are what files on disk already hold.
namespace pelmot::platform::record_field {

// Every line of the event log and of the trace.
inline constexpr char kTime[] = "t";  // device time, in seconds
// The number of the command whose body caused a line, or that a trace
// record is of.
inline constexpr char kSequence[] = "seq";

// The trace's command and late body records.
inline constexpr char kLine[] = "line";  // the command line, typed text masked
inline constexpr char kMilliseconds[] = "ms";
inline constexpr char kReply[] = "reply";
inline constexpr char kEvents[] = "events";
inline constexpr char kRan[] = "ran";
inline constexpr char kUnfinished[] = "unfinished";
inline constexpr char kTooLong[] = "too_long";
inline constexpr char kTypedCharacters[] = "typed_characters";
// The pictures' file names, and why some were not kept.
inline constexpr char kBefore[] = "before";
inline constexpr char kAfter[] = "after";
inline constexpr char kPicturesSkipped[] = "pictures_skipped";
inline constexpr char kSkippedBecause[] = "skipped_because";
// The trace's event record: the event, and the command whose body ran
// while it was seen.
inline constexpr char kEvent[] = "event";
inline constexpr char kDuring[] = "during";

// The run's line.
inline constexpr char kScene[] = "scene";
inline constexpr char kClock[] = "clock";
inline constexpr char kVersion[] = "version";
inline constexpr char kChaos[] = "chaos";
inline constexpr char kSeed[] = "seed";
inline constexpr char kRate[] = "rate";
inline constexpr char kFaults[] = "faults";

// The events.
inline constexpr char kApp[] = "app";
inline constexpr char kPoint[] = "point";  // a tap's
inline constexpr char kFrom[] = "from";    // a drag's start, a screen left
inline constexpr char kTo[] = "to";        // a drag's end, a screen shown
inline constexpr char kHit[] = "hit";      // the node a touch reached
// The frame of that node on the screen, in the trace's events.
inline constexpr char kReached[] = "reached";
inline constexpr char kKey[] = "key";
inline constexpr char kModifiers[] = "modifiers";
inline constexpr char kCharacters[] = "characters";
inline constexpr char kDescription[] = "description";
// A node as a touch's "hit" and an appear's or vanish's "node" name it.
inline constexpr char kType[] = "type";
inline constexpr char kLabel[] = "label";
inline constexpr char kIdentifier[] = "identifier";

}  // namespace pelmot::platform::record_field
