#include "runner/connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "platform/text.h"

namespace pelmot::runner {

namespace {

timeval timevalOf(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e6) seconds = 1e6;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>(
      (seconds - static_cast<double>(tv.tv_sec)) * 1e6);
  // A zero time-out would mean "wait for ever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return tv;
}

}  // namespace

CommandLine readLine(int fd, double silenceSeconds, std::size_t cap) {
  const timeval timeout = timevalOf(silenceSeconds);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  CommandLine line;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    const std::size_t before = bytes.size();
    bytes.append(buffer, static_cast<std::size_t>(got));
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

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace pelmot::runner
