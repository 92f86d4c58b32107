#include "runner/connection.h"

#include <cmath>
#include <cstring>

#include "platform/os/unix_socket.h"
#include "platform/text.h"

namespace pelmot::runner {

bool LineBuffer::add(std::string_view bytes) {
  if (complete_) return true;
  const std::size_t before = bytes_.size();
  bytes_.append(bytes);
  const void* found =
      std::memchr(bytes_.data() + before, '\n', bytes_.size() - before);
  const std::size_t lineBytes =
      found == nullptr ? bytes_.size()
                       : static_cast<std::size_t>(
                             static_cast<const char*>(found) - bytes_.data());
  // Unbounded growth would let one client take all memory.
  if (lineBytes > cap_) {
    tooLong_ = true;
    complete_ = true;
    bytes_.clear();
    bytes_.shrink_to_fit();
  } else if (found != nullptr) {
    complete_ = true;
  }
  return complete_;
}

CommandLine LineBuffer::line() const {
  CommandLine line;
  if (tooLong_) {
    line.tooLong = true;
    return line;
  }
  line.text = platform::trimmed(platform::decodeUtf8(bytes_));
  return line;
}

CommandLine readLine(int fd, double silenceSeconds, std::size_t cap) {
  platform::os::setReceiveTimeout(fd, silenceSeconds);
  LineBuffer buffer(cap);
  char chunk[4096];
  for (;;) {
    const std::size_t got = platform::os::receiveSome(fd, chunk);
    if (got == 0) break;
    if (buffer.add(std::string_view(chunk, got))) break;
  }
  return buffer.line();
}

std::string commandWord(std::string_view line) {
  const std::size_t begin = line.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  const std::size_t end = line.find(' ', begin);
  return std::string(line.substr(begin, end == std::string_view::npos
                                            ? std::string_view::npos
                                            : end - begin));
}

bool holdsNonFinite(const command::Reply& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holdsNonFinite(item)) return true;
    }
  }
  return false;
}

std::string encodeReply(const command::Reply& reply) noexcept {
  try {
    // The writer would put null for a non-finite number, which would be a
    // wrong answer rather than an unencodable one.
    if (reply.is_object() && !holdsNonFinite(reply)) {
      // Bytes that are not UTF-8 (from a label, a file or the environment)
      // go out as U+FFFD rather than costing the whole reply.
      std::string text =
          reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      text += '\n';
      return text;
    }
  } catch (...) {
  }
  try {
    std::string text(kUnencodable);
    text += '\n';
    return text;
  } catch (...) {
    return {};
  }
}

}  // namespace pelmot::runner
