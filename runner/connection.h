#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "command/command.h"

// The line protocol of one connection: one command line in, one compact
// JSON line out. These pieces hold no state; the runner strings them
// together in `answer`.
namespace pelmot::runner {

// The longest command line accepted, in bytes before the newline.
inline constexpr std::size_t kLineCap = 1024 * 1024;
// A connection's line ends after this long without a byte, in real
// seconds.
inline constexpr double kSilenceSeconds = 5.0;
// And this long after the connect however its bytes come, so that a sender
// that trickles holds its place no longer than a silent one.
inline constexpr double kWholeLineSeconds = 5.0;

// The reply sent when a reply cannot be encoded (without "ms").
inline constexpr std::string_view kUnencodable = "{\"ok\":false}";

struct CommandLine {
  std::string text;      // decoded as UTF-8 (invalid bytes as U+FFFD), trimmed
  bool tooLong = false;  // more than `cap` bytes came without a newline
  // Serving ended before the line did (no newline, no half-close): the
  // client may not have finished sending it.
  bool cut = false;
};

// Gathers the bytes of one connection into its command line, as they come.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t cap = kLineCap) : cap_(cap) {}

  // Adds the bytes that came. True once the line is complete: a newline has
  // come, or more than `cap` bytes without one (the line is too long); what
  // comes after that is not kept.
  bool add(std::string_view bytes);
  bool complete() const { return complete_; }

  // The line from every byte kept so far, decoded and trimmed, or marked
  // too long.
  CommandLine line() const;

 private:
  std::string bytes_;
  std::size_t cap_;
  bool complete_ = false;
  bool tooLong_ = false;
};

// Reads the command line of `fd`: up to the first newline, the peer's
// half-close, a receive error or `silenceSeconds` without a byte, whichever
// comes first; everything received by then is decoded and trimmed. Stops
// with `tooLong` once more than `cap` bytes came without a newline.
CommandLine readLine(int fd, double silenceSeconds = kSilenceSeconds,
                     std::size_t cap = kLineCap);

// The first piece of `line` cut at U+0020 (a tab does not cut), empty pieces
// dropped; "" for a line without one.
std::string commandWord(std::string_view line);

// True when `value` holds a number JSON cannot write (NaN or infinity).
bool holdsNonFinite(const command::Reply& value);

// The reply as one compact JSON object followed by a newline, text that is
// not UTF-8 written with U+FFFD for each bad sequence; kUnencodable and a
// newline when it is not an object or holds a non-finite number. Never
// throws.
std::string encodeReply(const command::Reply& reply) noexcept;

}  // namespace pelmot::runner
