#pragma once

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runner/connection.h"

// What the fuzz targets check besides "no crash". A broken invariant is
// reported with its place and aborts, which libFuzzer keeps as a crash and
// the replay test reports as a failure.
#define FUZZ_CHECK(condition)                                 \
  do {                                                        \
    if (!(condition)) {                                       \
      ::pelmot::fuzz::broken(#condition, __FILE__, __LINE__); \
    }                                                         \
  } while (false)

namespace pelmot::fuzz {

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

// True when `value` encodes as JSON text (every text in it UTF-8, every
// number finite) and that text reads back as an equal value.
inline bool roundTrips(const nlohmann::json& value) {
  if (runner::holdsNonFinite(value)) return false;
  try {
    return nlohmann::json::parse(value.dump()) == value;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// The deepest nesting of arrays and objects in `value` (0 for a scalar),
// counted without recursion.
inline int containerDepth(const nlohmann::json& value) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& item : *node) pending.emplace_back(&item, depth + 1);
  }
  return deepest;
}

// What every reply a command body gives must be: an object with a boolean
// "ok", an "error" sentence when "ok" is false, and an encoding that the
// runner would send as it is and that reads back as the same reply.
inline void checkReply(const nlohmann::json& reply) {
  FUZZ_CHECK(reply.is_object());
  FUZZ_CHECK(reply.contains("ok") && reply["ok"].is_boolean());
  if (!reply["ok"].get<bool>()) {
    FUZZ_CHECK(reply.contains("error") && reply["error"].is_string() &&
               !reply["error"].get<std::string>().empty());
  }
  const std::string line = runner::encodeReply(reply);
  FUZZ_CHECK(line != std::string(runner::kUnencodable) + "\n");
  FUZZ_CHECK(!line.empty() && line.back() == '\n');
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  FUZZ_CHECK(nlohmann::json::parse(line) == reply);
}

}  // namespace pelmot::fuzz
