// pelmot: the host-side client. Sends one command line to the runner and
// prints its reply line.

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "runner/unix_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: pelmot [--socket PATH] [--timeout S] [--pretty] COMMAND [ARGS...]\n"
    "       pelmot [--socket PATH] [--timeout S] [--pretty] --raw LINE\n"
    "       pelmot [--socket PATH] [--timeout S] wait\n"
    "\n"
    "Sends one command to the runner and prints its reply line. Labels and\n"
    "texts are percent-encoded here, so they are given as plain words:\n"
    "\n"
    "  pelmot ping\n"
    "  pelmot read [BUNDLES]\n"
    "  pelmot tap N LABEL\n"
    "  pelmot read-sheet BUNDLE\n"
    "  pelmot tap-sheet BUNDLE N LABEL\n"
    "  pelmot read-app BUNDLES X,Y,W,H\n"
    "  pelmot tap-app BUNDLES X,Y,W,H N LABEL [X,Y]\n"
    "  pelmot swipe-app BUNDLES X,Y,W,H DX DY [X,Y]\n"
    "  pelmot type-app BUNDLES X,Y,W,H N LABEL [TEXT]\n"
    "  pelmot quit\n"
    "\n"
    "  --socket PATH  the runner's socket (default: $PELMOT_RUNNER_SOCKET)\n"
    "  --timeout S    seconds to wait for the reply (default 60; 10 for wait)\n"
    "  --pretty       print the reply indented\n"
    "  --raw LINE     send LINE unchanged\n"
    "  wait           wait until the runner answers ping\n"
    "\n"
    "Exit status: 0 when the reply has \"ok\" true, 1 when it has \"ok\"\n"
    "false, 2 for bad usage, 3 when there is no connection or no reply.\n";

constexpr int kOk = 0;
constexpr int kNotOk = 1;
constexpr int kBadUsage = 2;
constexpr int kNoReply = 3;

// For each command, the positions (from 0, after the command word) of the
// arguments that are labels or texts and travel percent-encoded.
const std::map<std::string, std::set<std::size_t>>& encodedArguments() {
  static const auto* const kEncoded =
      new std::map<std::string, std::set<std::size_t>>{
          {"tap", {1}},
          {"tap-sheet", {2}},
          {"tap-app", {3}},
          {"type-app", {3, 4}},
      };
  return *kEncoded;
}

int usageError(const std::string& message) {
  std::cerr << "pelmot: " << message << " (see pelmot --help)\n";
  return kBadUsage;
}

struct Exchange {
  std::optional<std::string> reply;  // the reply line, without its newline
  std::string failure;               // why there is none
};

// Sends `line` and reads one reply line, all within `deadline`.
Exchange exchange(const std::string& path, const std::string& line,
                  Clock::time_point deadline) {
  Exchange result;
  pelmot::platform::Result<pelmot::runner::Descriptor> connected =
      pelmot::runner::connectTo(path);
  if (!connected.ok()) {
    result.failure = connected.error().message;
    return result;
  }
  const int fd = connected->get();
  std::string out = line + "\n";
  std::string_view left = out;
  std::string in;
  bool complete = false;
  for (;;) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                              Clock::now());
    if (remaining.count() <= 0) break;
    pollfd ready{fd, static_cast<short>(POLLIN | (left.empty() ? 0 : POLLOUT)),
                 0};
    const int n = ::poll(&ready, 1, static_cast<int>(remaining.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!left.empty() && (ready.revents & POLLOUT)) {
      const ssize_t sent =
          ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) left.remove_prefix(static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN && errno != EINTR) left = {};
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      in.append(buffer, static_cast<std::size_t>(got));
      if (in.find('\n') != std::string::npos) {
        complete = true;
        break;
      }
    }
  }
  if (complete) {
    result.reply = in.substr(0, in.find('\n'));
  } else if (!in.empty()) {
    // The runner writes the newline last; a cut line is still what it said.
    result.reply = in;
  } else {
    result.failure = Clock::now() >= deadline
                         ? "no reply from " + path + " in time"
                         : "no reply from " + path;
  }
  return result;
}

int show(const std::string& reply, bool pretty) {
  const nlohmann::json parsed =
      nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    std::cout << reply << '\n';
    std::cerr << "pelmot: the reply is not a JSON object\n";
    return kNoReply;
  }
  if (pretty) {
    std::cout << parsed.dump(2, ' ', false,
                             nlohmann::json::error_handler_t::replace)
              << '\n';
  } else {
    std::cout << reply << '\n';
  }
  const auto ok = parsed.find("ok");
  return ok != parsed.end() && ok->is_boolean() && ok->get<bool>() ? kOk
                                                                   : kNotOk;
}

int run(int argc, char** argv) {
  std::optional<std::string> socket;
  std::optional<double> timeout;
  std::optional<std::string> raw;
  bool pretty = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return kOk;
    }
    if (arg == "--version") {
      std::cout << "pelmot " << PELMOT_VERSION << '\n';
      return kOk;
    }
    if (arg == "--pretty") {
      pretty = true;
      continue;
    }
    if (arg == "--socket" || arg == "--timeout" || arg == "--raw") {
      if (i + 1 >= argc) return usageError(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--socket") socket = value;
      if (arg == "--raw") raw = value;
      if (arg == "--timeout") {
        const auto seconds = pelmot::platform::parseDouble(value);
        if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 ||
            *seconds > 86400) {
          return usageError("--timeout needs a number of seconds above 0");
        }
        timeout = *seconds;
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return usageError("unknown option '" + arg + "'");
    }
    break;
  }
  std::vector<std::string> words(argv + i, argv + argc);
  if (raw && !words.empty()) {
    return usageError("--raw takes the whole line; nothing may follow it");
  }
  if (!raw && words.empty()) return usageError("no command given");

  if (!socket) {
    const char* variable = std::getenv("PELMOT_RUNNER_SOCKET");
    if (variable != nullptr && *variable != '\0') socket = variable;
  }
  if (!socket || socket->empty()) {
    return usageError(
        "no socket path: set PELMOT_RUNNER_SOCKET or pass --socket PATH");
  }
  if (socket->size() > pelmot::runner::kLongestSocketPath) {
    return usageError("the socket path is longer than 103 bytes");
  }

  const bool waiting = !raw && words[0] == "wait";
  const double seconds = timeout.value_or(waiting ? 10.0 : 60.0);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(seconds));

  if (waiting) {
    if (words.size() != 1) return usageError("wait takes no arguments");
    for (;;) {
      Exchange ping = exchange(*socket, "ping", deadline);
      if (ping.reply && show(*ping.reply, pretty) == kOk) return kOk;
      if (Clock::now() >= deadline) {
        std::cerr << "pelmot: the runner at " << *socket
                  << " did not answer ping within " << seconds << " s\n";
        return kNoReply;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string line;
  if (raw) {
    line = *raw;
  } else {
    const auto& encoded = encodedArguments();
    const auto positions = encoded.find(words[0]);
    line = words[0];
    for (std::size_t k = 1; k < words.size(); ++k) {
      line += ' ';
      const bool encode =
          positions != encoded.end() && positions->second.count(k - 1) > 0;
      line +=
          encode ? pelmot::platform::addingPercentEncoding(words[k]) : words[k];
    }
  }
  Exchange answer = exchange(*socket, line, deadline);
  if (!answer.reply) {
    std::cerr << "pelmot: " << answer.failure << '\n';
    return kNoReply;
  }
  return show(*answer.reply, pretty);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pelmot: " << e.what() << '\n';
    return kNoReply;
  }
}
