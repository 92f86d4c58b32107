#include "runner/connection.h"

#include <cmath>
#include <cstring>

#include "platform/os/unix_socket.h"
#include "platform/text.h"

namespace pelmot::runner {

CommandLine readLine(int fd, double silenceSeconds, std::size_t cap) {
  platform::os::setReceiveTimeout(fd, silenceSeconds);
  CommandLine line;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const std::size_t got = platform::os::receiveSome(fd, buffer);
    if (got == 0) break;
    const std::size_t before = bytes.size();
    bytes.append(buffer, got);
    const void* found =
        std::memchr(bytes.data() + before, '\n', bytes.size() - before);
    const std::size_t lineBytes =
        found == nullptr ? bytes.size()
                         : static_cast<std::size_t>(
                               static_cast<const char*>(found) - bytes.data());
    // Unbounded growth would let one client take all memory.
    if (lineBytes > cap) {
      line.tooLong = true;
      return line;
    }
    if (found != nullptr) break;
  }
  line.text = platform::trimmed(platform::decodeUtf8(bytes));
  return line;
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
