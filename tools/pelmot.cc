// pelmot: the host-side client. Sends one command line to the runner and
// prints its reply line.

#include <errno.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "picture/reply_picture.h"
#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "tools/socket_path.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUsage[] =
    "usage: pelmot [--socket PATH] [--timeout S] [--pretty] COMMAND [ARGS...]\n"
    "       pelmot [--socket PATH] [--timeout S] [--pretty] --raw LINE\n"
    "       pelmot [--socket PATH] [--timeout S] wait\n"
    "       pelmot [--socket PATH] [--timeout S] draw [-o FILE]\n"
    "              [--window X,Y,W,H] (BUNDLES X,Y,W,H | --reply FILE)\n"
    "       pelmot --print-socket\n"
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
    "  --socket PATH  the runner's socket (default: $PELMOT_RUNNER_SOCKET, or\n"
    "                 where pelmot-runner listens under make run:\n"
    "                 ${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock)\n"
    "  --timeout S    seconds to wait for the reply (default 60; 10 for wait)\n"
    "  --pretty       print the reply indented, each frame on one line\n"
    "  --raw LINE     send LINE unchanged\n"
    "  --print-socket print the socket path that would be used, and exit\n"
    "  wait           wait until the runner answers ping\n"
    "  draw           ask read-app and write an SVG picture of the reply to\n"
    "                 standard output or to -o FILE; --reply FILE (- for\n"
    "                 standard input) draws a saved read-app, read or\n"
    "                 read-sheet reply instead; --window sets the window\n"
    "                 rectangle drawn (by default the read-app word, or for\n"
    "                 a saved reply the frames' extent)\n"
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

// Sends `line` and reads the reply line, all within `deadline`.
Exchange exchange(const std::string& path, const std::string& line,
                  Clock::time_point deadline) {
  Exchange result;
  pelmot::platform::Result<pelmot::platform::os::Exchanged> exchanged =
      pelmot::platform::os::exchange(path, line + "\n", deadline);
  if (!exchanged.ok()) {
    result.failure = exchanged.error().message;
    return result;
  }
  const std::string& in = exchanged->received;
  if (!in.empty()) {
    // The runner writes the newline last; a cut line is still what it said.
    result.reply = in.substr(0, in.find('\n'));
  } else {
    result.failure = exchanged->timedOut ? "no reply from " + path + " in time"
                                         : "no reply from " + path;
  }
  return result;
}

// Indented JSON in which a list of numbers (a frame, a point) stays on one
// line, so that a reply of many elements can still be read.
void appendPretty(std::string& out, const nlohmann::json& value, int depth) {
  const auto dump = [](const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
  const std::string outer(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      out += inner + dump(key) + ": ";
      appendPretty(out, item, depth + 1);
    }
    out += "\n" + outer + "}";
    return;
  }
  if (value.is_array() && !value.empty()) {
    bool numbers = true;
    for (const auto& item : value) numbers = numbers && item.is_number();
    if (numbers) {
      out += "[";
      for (std::size_t k = 0; k < value.size(); ++k) {
        out += (k == 0 ? "" : ", ") + dump(value[k]);
      }
      out += "]";
      return;
    }
    out += "[\n";
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (k > 0) out += ",\n";
      out += inner;
      appendPretty(out, value[k], depth + 1);
    }
    out += "\n" + outer + "]";
    return;
  }
  out += dump(value);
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
    std::string text;
    appendPretty(text, parsed, 0);
    std::cout << text << '\n';
  } else {
    std::cout << reply << '\n';
  }
  const auto ok = parsed.find("ok");
  return ok != parsed.end() && ok->is_boolean() && ok->get<bool>() ? kOk
                                                                   : kNotOk;
}

// The arguments of `draw`, after the word itself.
struct DrawRequest {
  std::optional<std::string> output;  // -o FILE; standard output without
  std::optional<std::string> reply;   // --reply FILE or -
  std::optional<pelmot::platform::Rect> window;
  std::vector<std::string> words;  // the read-app words: BUNDLES X,Y,W,H
};

std::optional<std::string> readDrawRequest(const std::vector<std::string>& args,
                                           DrawRequest& request) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "-o" || arg == "--output" || arg == "--reply" ||
        arg == "--window") {
      if (k + 1 >= args.size()) return "draw: " + arg + " needs a value";
      const std::string& value = args[++k];
      if (arg == "--reply") {
        request.reply = value;
      } else if (arg == "--window") {
        request.window = pelmot::picture::rectangleFromWord(value);
        if (!request.window) {
          return "draw: --window needs four numbers X,Y,W,H, got '" + value +
                 "'";
        }
      } else {
        request.output = value;
      }
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !(arg[1] >= '0' && arg[1] <= '9')) {
      return "draw: unknown option '" + arg + "'";
    } else {
      request.words.push_back(arg);
    }
  }
  if (request.reply && !request.words.empty()) {
    return "draw: --reply draws a saved reply; no read-app words may follow";
  }
  if (!request.reply && request.words.size() != 2) {
    return "draw needs BUNDLES X,Y,W,H (the words of read-app) or --reply "
           "FILE";
  }
  if (!request.reply && !request.window) {
    request.window = pelmot::picture::rectangleFromWord(request.words[1]);
    if (!request.window) {
      return "draw: the window rectangle needs four numbers X,Y,W,H, got '" +
             request.words[1] + "'";
    }
  }
  return std::nullopt;
}

// Writes the picture where the request says; false after saying why not.
// True when `path` names a directory, where the caller wants a file or a
// socket: said as such, not as what a stream or a connect makes of it.
bool isDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool writePicture(const DrawRequest& request, const std::string& svg) {
  if (!request.output) {
    std::cout << svg;
    std::cout.flush();
    return static_cast<bool>(std::cout);
  }
  if (isDirectory(*request.output)) {
    std::cerr << "pelmot: " << *request.output
              << ": is a directory, not a picture file\n";
    return false;
  }
  std::ofstream file(*request.output, std::ios::binary | std::ios::trunc);
  if (file) file << svg;
  file.close();
  if (!file) {
    std::cerr << "pelmot: cannot write " << *request.output << ": "
              << std::strerror(errno) << '\n';
    return false;
  }
  return true;
}

int drawSavedReply(const DrawRequest& request) {
  const std::string& path = *request.reply;
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    if (isDirectory(path)) {
      std::cerr << "pelmot: " << path << ": is a directory, not a reply file\n";
      return kBadUsage;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "pelmot: cannot read " << path << ": "
                << std::strerror(errno) << '\n';
      return kBadUsage;
    }
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  auto svg = pelmot::picture::replyTextPicture(text, {request.window});
  if (!svg.ok()) {
    std::cerr << "pelmot: " << (path == "-" ? "standard input" : path) << ": "
              << svg.error().message << '\n';
    return kBadUsage;
  }
  return writePicture(request, *svg) ? kOk : kBadUsage;
}

// Draws the runner's read-app reply. Standard output carries the picture,
// so a reply that cannot be drawn is shown on standard error.
int drawLiveReply(const DrawRequest& request, const std::string& reply) {
  const nlohmann::json parsed =
      nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    std::cerr << "pelmot: the reply is not a JSON object: " << reply << '\n';
    return kNoReply;
  }
  const auto ok = parsed.find("ok");
  if (ok == parsed.end() || !ok->is_boolean() || !ok->get<bool>()) {
    std::cerr << "pelmot: the runner answered " << reply << '\n';
    return kNotOk;
  }
  auto svg = pelmot::picture::replyPicture(parsed, {request.window});
  if (!svg.ok()) {
    std::cerr << "pelmot: the reply cannot be drawn: " << svg.error().message
              << '\n';
    return kNoReply;
  }
  return writePicture(request, *svg) ? kOk : kBadUsage;
}

int run(int argc, char** argv) {
  std::optional<std::string> socket;
  std::optional<double> timeout;
  std::optional<std::string> raw;
  bool pretty = false;
  bool printSocket = false;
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
    if (arg == "--print-socket") {
      printSocket = true;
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
  if ((raw || printSocket) && !words.empty()) {
    return usageError(std::string(raw ? "--raw takes the whole line"
                                      : "--print-socket takes no command") +
                      "; nothing may follow it");
  }
  if (!raw && !printSocket && words.empty()) {
    return usageError("no command given");
  }

  DrawRequest draw;
  const bool drawing = !raw && !printSocket && words[0] == "draw";
  if (drawing) {
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (auto problem = readDrawRequest(args, draw)) {
      return usageError(*problem);
    }
    // A saved reply needs no runner.
    if (draw.reply) return drawSavedReply(draw);
  }

  if (!socket) {
    const char* variable = std::getenv("PELMOT_RUNNER_SOCKET");
    socket = variable != nullptr && *variable != '\0'
                 ? std::string(variable)
                 : pelmot::tools::defaultSocketPath();
  }
  if (socket->empty()) {
    return usageError("no socket path: --socket needs a path");
  }
  if (socket->size() > pelmot::platform::os::kLongestSocketPath) {
    return usageError("the socket path is longer than 103 bytes: " + *socket);
  }
  if (printSocket) {
    std::cout << *socket << '\n';
    return kOk;
  }
  if (isDirectory(*socket)) {
    return usageError(*socket + " is a directory, not the runner's socket");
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
  } else if (drawing) {
    line = "read-app " + draw.words[0] + " " + draw.words[1];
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
  if (drawing) return drawLiveReply(draw, *answer.reply);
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
