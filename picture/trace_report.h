#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

// The report of a trace that pelmot-runner --trace wrote: one HTML file
// that holds everything it shows (its styles, its script, and the pictures
// as data), so that it opens offline and can be sent as one file. It shows
// the commands on a timeline, each with its line, reply (failed ones
// marked, their error in words), time, marks, events and the screen before
// and after; the keyboard steps through them, a switch shows only the
// failed ones, and a picture opens large when clicked.
namespace pelmot::picture {

// The name of the trace file in a trace directory.
inline constexpr char kTraceFileName[] = "trace.jsonl";

// The report of the trace `records` (its lines, read), each picture named
// in a record given by `picture(name)` (absent when it cannot be read; the
// report then says so in its place).
// `notes` are said at the top of the page.
std::string traceReport(
    const std::vector<nlohmann::json>& records,
    const std::function<std::optional<std::string>(const std::string&)>&
        picture,
    const std::vector<std::string>& notes = {});

// The most a trace's file of lines, and each picture, may hold to be read.
inline constexpr std::size_t kTraceLinesMost = std::size_t{256} << 20;
inline constexpr std::size_t kTracePictureMost = std::size_t{16} << 20;

// A report made of a trace directory, and what was said of it (a last
// record cut off by a run that ended while writing it).
struct TraceReportOf {
  std::string html;
  std::vector<std::string> notes;
};

// The records of a trace file's `text` (named `path` in what is said), and
// the notes on it: a last line cut short is left out with a note. Error: a
// whole line that is not a record, named by its number.
struct TraceRecords {
  std::vector<nlohmann::json> records;
  std::vector<std::string> notes;
};
platform::Result<TraceRecords> traceRecordsOf(std::string_view text,
                                              const std::string& path);

// The report of the trace in `directory`. Reads only regular files inside
// it, by name, without following links, each up to its cap. A last line
// cut short is left out with a note. On failure (no trace file there, one
// that is not a regular file or too large, or a whole line that is not a
// record) an Error naming the file (and line).
platform::Result<TraceReportOf> traceReportOf(const std::string& directory);

// `bytes` in base64 (RFC 4648, padded).
std::string base64(const std::string& bytes);

}  // namespace pelmot::picture
