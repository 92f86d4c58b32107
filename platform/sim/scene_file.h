#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

// Reading the files the simulated device is set up from (scenes, fault
// schedules, captures, flows) with a bound on their size, so that a file
// that never ends (/dev/zero, a stream) is refused at once rather than
// read until memory runs out.
namespace pelmot::platform::sim {

// The most a scene or fault file may hold: ten times and more the largest
// scene the benchmarks load (about 11 MB, 100,000 nodes).
inline constexpr std::size_t kMaxSceneFileBytes = 128u << 20;

// What a file read is meant to be, for the reader's bound and messages.
struct FileKind {
  std::string_view name;  // "scene file": "PATH: is a directory, not a ..."
  // "scene file": "PATH: larger than 128 MiB, the most a ... may hold"
  std::string_view holder;
  std::size_t limit = kMaxSceneFileBytes;
  // What the message says when the file cannot be opened or read.
  std::string_view unreadable = "cannot be read";
};

inline constexpr FileKind kSceneFile{"scene file", "scene file"};
inline constexpr FileKind kFaultFile{"fault file", "fault file"};

// The whole of `path` ("-": standard input) when it holds at most
// `kind.limit` bytes; else an Error "PATH: why" in one line. A regular file
// over the bound is refused before any of it is read; anything else is
// refused as soon as one byte more than the bound has come.
Result<std::string> readBoundedFile(const std::string& path,
                                    const FileKind& kind);

}  // namespace pelmot::platform::sim
