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
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "picture/reply_picture.h"
#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "tools/socket_path.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOk = 0;
constexpr int kNotOk = 1;
constexpr int kBadUsage = 2;
constexpr int kNoReply = 3;

// What the command line asks for, once the options are read.
struct Invocation {
  std::optional<std::string> socket;
  std::optional<double> timeout;
  std::optional<std::string> raw;
  bool pretty = false;
  bool printSocket = false;
  std::vector<std::string> words;  // the subcommand and its arguments
};

// An option: its name, the value it takes ("" for none), what it is for,
// and how it sets the invocation (a problem when the value will not do).
// An option with a form can be the whole call on its own.
struct Option {
  std::string_view name;
  std::string_view value;
  std::string_view help;  // lines after the first go under the help column
  std::string_view form;  // a usage line of its own, or ""
  std::optional<std::string> (*set)(Invocation& invocation,
                                    const std::string& value);
};

std::optional<std::string> setSocket(Invocation& invocation,
                                     const std::string& value) {
  invocation.socket = value;
  return std::nullopt;
}

std::optional<std::string> setTimeout(Invocation& invocation,
                                      const std::string& value) {
  const auto seconds = pelmot::platform::parseDouble(value);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 ||
      *seconds > 86400) {
    return "--timeout needs a number of seconds above 0";
  }
  invocation.timeout = *seconds;
  return std::nullopt;
}

std::optional<std::string> setPretty(Invocation& invocation,
                                     const std::string&) {
  invocation.pretty = true;
  return std::nullopt;
}

std::optional<std::string> setRaw(Invocation& invocation,
                                  const std::string& value) {
  invocation.raw = value;
  return std::nullopt;
}

std::optional<std::string> setPrintSocket(Invocation& invocation,
                                          const std::string&) {
  invocation.printSocket = true;
  return std::nullopt;
}

constexpr Option kOptions[] = {
    {"--socket", "PATH",
     "the runner's socket (default: $PELMOT_RUNNER_SOCKET, or\n"
     "where pelmot-runner listens under make run:\n"
     "${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock)",
     "", setSocket},
    {"--timeout", "S",
     "seconds to wait for the reply (default 60; 10 for wait)", "", setTimeout},
    {"--pretty", "", "print the reply indented, each frame on one line", "",
     setPretty},
    {"--raw", "LINE", "send LINE unchanged",
     "[--socket PATH] [--timeout S] [--pretty] --raw LINE", setRaw},
    {"--print-socket", "", "print the socket path that would be used, and exit",
     "--print-socket", setPrintSocket},
};

// A command of the runner as the client sends it: its word, its arguments
// for the help, and which arguments (bit k for the k-th after the word)
// are labels or texts that travel percent-encoded.
struct RunnerCommand {
  std::string_view word;
  std::string_view arguments;
  unsigned encoded = 0;
};

constexpr RunnerCommand kRunnerCommands[] = {
    {"ping", "", 0},
    {"read", "[BUNDLES]", 0},
    {"tap", "N LABEL", 1u << 1},
    {"read-sheet", "BUNDLE", 0},
    {"tap-sheet", "BUNDLE N LABEL", 1u << 2},
    {"read-app", "BUNDLES X,Y,W,H", 0},
    {"tap-app", "BUNDLES X,Y,W,H N LABEL [X,Y]", 1u << 3},
    {"swipe-app", "BUNDLES X,Y,W,H DX DY [X,Y]", 0},
    {"type-app", "BUNDLES X,Y,W,H N LABEL [TEXT]", (1u << 3) | (1u << 4)},
    {"quit", "", 0},
};

int usageError(const std::string& message) {
  std::cerr << "pelmot: " << message << " (see pelmot --help)\n";
  return kBadUsage;
}

// A subcommand the client runs itself: its name, its usage line, what it
// does, and the function that does it with the words after its name.
struct Tool {
  std::string_view name;
  std::string_view synopsis;  // lines after the first go under the usage
  std::string_view help;      // lines after the first go under the help column
  int (*run)(const Invocation& invocation,
             const std::vector<std::string>& args);
};

int waitForRunner(const Invocation& invocation,
                  const std::vector<std::string>& args);
int drawReply(const Invocation& invocation,
              const std::vector<std::string>& args);

constexpr Tool kTools[] = {
    {"wait", "[--socket PATH] [--timeout S] wait",
     "wait until the runner answers ping", waitForRunner},
    {"draw",
     "[--socket PATH] [--timeout S] draw [-o FILE]\n"
     "[--window X,Y,W,H] (BUNDLES X,Y,W,H | --reply FILE)",
     "ask read-app and write an SVG picture of the reply to\n"
     "standard output or to -o FILE; --reply FILE (- for\n"
     "standard input) draws a saved read-app, read or\n"
     "read-sheet reply instead; --window sets the window\n"
     "rectangle drawn (by default the read-app word, or for\n"
     "a saved reply the frames' extent)",
     drawReply},
};

const Tool* toolNamed(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

// `text` with every line after the first indented by `indent`.
std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// One help row: the name padded to the help column, then the help.
std::string helpRow(std::string_view name, std::string_view help) {
  constexpr std::size_t kColumn = 15;
  std::string row = "  " + std::string(name);
  row += name.size() < kColumn ? std::string(kColumn - name.size(), ' ') : " ";
  return row + indented(help, std::string(2 + kColumn, ' ')) + "\n";
}

// The help, from the tables of forms, runner commands, options and tools.
std::string usage() {
  std::vector<std::string_view> forms{
      "[--socket PATH] [--timeout S] [--pretty] COMMAND [ARGS...]"};
  for (const Option& option : kOptions) {
    if (!option.form.empty() && !option.value.empty()) {
      forms.push_back(option.form);
    }
  }
  for (const Tool& tool : kTools) forms.push_back(tool.synopsis);
  for (const Option& option : kOptions) {
    if (!option.form.empty() && option.value.empty()) {
      forms.push_back(option.form);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    text += (i == 0 ? "usage: pelmot " : "       pelmot ") +
            indented(forms[i], "              ") + "\n";
  }
  text +=
      "\n"
      "Sends one command to the runner and prints its reply line. Labels and\n"
      "texts are percent-encoded here, so they are given as plain words:\n"
      "\n";
  for (const RunnerCommand& command : kRunnerCommands) {
    text += "  pelmot " + std::string(command.word);
    if (!command.arguments.empty()) {
      text += " " + std::string(command.arguments);
    }
    text += "\n";
  }
  text += "\n";
  for (const Option& option : kOptions) {
    std::string name(option.name);
    if (!option.value.empty()) name += " " + std::string(option.value);
    text += helpRow(name, option.help);
  }
  for (const Tool& tool : kTools) text += helpRow(tool.name, tool.help);
  text +=
      "\n"
      "Exit status: 0 when the reply has \"ok\" true, 1 when it has \"ok\"\n"
      "false, 2 for bad usage, 3 when there is no connection or no reply.\n";
  return text;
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

// True when `path` names a directory, where the caller wants a file or a
// socket: said as such, not as what a stream or a connect makes of it.
bool isDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Writes the picture where the request says; false after saying why not.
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

// Where the runner listens: --socket, else $PELMOT_RUNNER_SOCKET, else
// where `make run` serves; an Error when that cannot be a socket path.
pelmot::platform::Result<std::string> socketPath(const Invocation& invocation) {
  std::string socket;
  if (invocation.socket) {
    socket = *invocation.socket;
  } else {
    const char* variable = std::getenv("PELMOT_RUNNER_SOCKET");
    socket = variable != nullptr && *variable != '\0'
                 ? std::string(variable)
                 : pelmot::tools::defaultSocketPath();
  }
  if (socket.empty()) {
    return pelmot::platform::Error{"no socket path: --socket needs a path"};
  }
  if (socket.size() > pelmot::platform::os::kLongestSocketPath) {
    return pelmot::platform::Error{
        "the socket path is longer than 103 bytes: " + socket};
  }
  return socket;
}

// The socket path for a call to the runner: as socketPath gives it, and
// not a directory, which is said as such rather than as what a connect
// makes of it.
pelmot::platform::Result<std::string> socketToCall(
    const Invocation& invocation) {
  auto socket = socketPath(invocation);
  if (socket.ok() && isDirectory(*socket)) {
    return pelmot::platform::Error{*socket +
                                   " is a directory, not the runner's socket"};
  }
  return socket;
}

// When a call must be over: --timeout, else `seconds`, from now.
Clock::time_point deadlineAfter(const Invocation& invocation, double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(
                                invocation.timeout.value_or(seconds)));
}

int waitForRunner(const Invocation& invocation,
                  const std::vector<std::string>& args) {
  const auto socket = socketToCall(invocation);
  if (!socket.ok()) return usageError(socket.error().message);
  const double seconds = invocation.timeout.value_or(10.0);
  const auto deadline = deadlineAfter(invocation, 10.0);
  if (!args.empty()) return usageError("wait takes no arguments");
  for (;;) {
    Exchange ping = exchange(*socket, "ping", deadline);
    if (ping.reply && show(*ping.reply, invocation.pretty) == kOk) return kOk;
    if (Clock::now() >= deadline) {
      std::cerr << "pelmot: the runner at " << *socket
                << " did not answer ping within " << seconds << " s\n";
      return kNoReply;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int drawReply(const Invocation& invocation,
              const std::vector<std::string>& args) {
  DrawRequest draw;
  if (auto problem = readDrawRequest(args, draw)) return usageError(*problem);
  // A saved reply needs no runner.
  if (draw.reply) return drawSavedReply(draw);
  const auto socket = socketToCall(invocation);
  if (!socket.ok()) return usageError(socket.error().message);
  Exchange answer =
      exchange(*socket, "read-app " + draw.words[0] + " " + draw.words[1],
               deadlineAfter(invocation, 60.0));
  if (!answer.reply) {
    std::cerr << "pelmot: " << answer.failure << '\n';
    return kNoReply;
  }
  return drawLiveReply(draw, *answer.reply);
}

// The line the runner gets for `words`: the command word, then its
// arguments, the labels and texts among them percent-encoded.
std::string commandLine(const std::vector<std::string>& words) {
  unsigned encoded = 0;
  for (const RunnerCommand& command : kRunnerCommands) {
    if (command.word == words[0]) encoded = command.encoded;
  }
  std::string line = words[0];
  for (std::size_t k = 1; k < words.size(); ++k) {
    line += ' ';
    const bool encode = k - 1 < 32 && ((encoded >> (k - 1)) & 1u) != 0;
    line +=
        encode ? pelmot::platform::addingPercentEncoding(words[k]) : words[k];
  }
  return line;
}

// Reads the options before the subcommand into `invocation`, and the words
// after them; the status to exit with when the call ends here (--help,
// --version, bad usage).
std::optional<int> readOptions(int argc, char** argv, Invocation& invocation) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage();
      return kOk;
    }
    if (arg == "--version") {
      std::cout << "pelmot " << PELMOT_VERSION << '\n';
      return kOk;
    }
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      if (candidate.name == arg) option = &candidate;
    }
    if (option == nullptr) {
      if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
        return usageError("unknown option '" + arg + "'");
      }
      break;
    }
    std::string value;
    if (!option->value.empty()) {
      if (i + 1 >= argc) return usageError(arg + " needs a value");
      value = argv[++i];
    }
    if (auto problem = option->set(invocation, value)) {
      return usageError(*problem);
    }
  }
  invocation.words.assign(argv + i, argv + argc);
  if ((invocation.raw || invocation.printSocket) && !invocation.words.empty()) {
    return usageError(std::string(invocation.raw
                                      ? "--raw takes the whole line"
                                      : "--print-socket takes no command") +
                      "; nothing may follow it");
  }
  if (!invocation.raw && !invocation.printSocket && invocation.words.empty()) {
    return usageError("no command given");
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  Invocation invocation;
  if (std::optional<int> status = readOptions(argc, argv, invocation)) {
    return *status;
  }
  if (!invocation.raw && !invocation.printSocket) {
    if (const Tool* tool = toolNamed(invocation.words[0])) {
      return tool->run(invocation,
                       std::vector<std::string>(invocation.words.begin() + 1,
                                                invocation.words.end()));
    }
  }
  if (invocation.printSocket) {
    const auto socket = socketPath(invocation);
    if (!socket.ok()) return usageError(socket.error().message);
    std::cout << *socket << '\n';
    return kOk;
  }
  const auto socket = socketToCall(invocation);
  if (!socket.ok()) return usageError(socket.error().message);
  const std::string line =
      invocation.raw ? *invocation.raw : commandLine(invocation.words);
  Exchange answer = exchange(*socket, line, deadlineAfter(invocation, 60.0));
  if (!answer.reply) {
    std::cerr << "pelmot: " << answer.failure << '\n';
    return kNoReply;
  }
  return show(*answer.reply, invocation.pretty);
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
