#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command/command.h"

// The reply to a plain `ping`, written without building a JSON tree: `ping`
// is what hosts poll, so its answer should cost next to nothing. The part
// that never changes is encoded once, when serving starts; each reply only
// adds "ms". The bytes are those the general encoder gives for the same
// reply.
namespace pelmot::runner {

class PingReply {
 public:
  // `version` may hold any bytes; invalid UTF-8 becomes U+FFFD, so that the
  // reply can always be encoded. May throw std::bad_alloc.
  PingReply(std::string_view version, std::int32_t pid);

  // The version text as the reply echoes it: valid UTF-8.
  const std::string& version() const { return version_; }

  // "ok" true, "pid" and "version" as a tree, for a reply with more keys.
  command::Reply tree() const;

  // That reply with "ms" added, as one compact JSON line (newline included).
  // Any thread.
  std::string encode(long long ms) const;

 private:
  std::string version_;
  std::int32_t pid_;
  std::string afterMs_;  // the bytes after the "ms" value, newline included
};

}  // namespace pelmot::runner
