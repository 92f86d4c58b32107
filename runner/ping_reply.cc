#include "runner/ping_reply.h"

#include <charconv>

#include "platform/text.h"
#include "runner/connection.h"

namespace pelmot::runner {

namespace {

constexpr std::string_view kBeforeMs = "{\"ms\":";

}  // namespace

PingReply::PingReply(std::string_view version, std::int32_t pid)
    : version_(platform::decodeUtf8(version)), pid_(pid) {
  // The general encoder writes keys in sorted order, "ms" first: so the
  // fixed part is its encoding of the other keys, spliced in after "ms".
  // Escaping is left to it, and the two can never disagree.
  const std::string rest = encodeReply(tree());
  afterMs_.reserve(rest.size());
  afterMs_ += ',';
  afterMs_.append(rest, 1);
}

command::Reply PingReply::tree() const {
  return {{"ok", true}, {"pid", pid_}, {"version", version_}};
}

std::string PingReply::encode(long long ms) const {
  char digits[24];
  const std::size_t length = static_cast<std::size_t>(
      std::to_chars(digits, digits + sizeof digits, ms).ptr - digits);
  std::string out;
  out.reserve(kBeforeMs.size() + length + afterMs_.size());
  out += kBeforeMs;
  out.append(digits, length);
  out += afterMs_;
  return out;
}

}  // namespace pelmot::runner
