#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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
std::string traceReport(
    const std::vector<nlohmann::json>& records,
    const std::function<std::optional<std::string>(const std::string&)>&
        picture);

// The report of the trace in `directory`. On failure (no trace file there,
// or a line that is not JSON) an Error naming the file and line.
platform::Result<std::string> traceReportOf(const std::string& directory);

// `bytes` in base64 (RFC 4648, padded).
std::string base64(const std::string& bytes);

}  // namespace pelmot::picture
