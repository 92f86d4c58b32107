// pelmot: the host-side client. Sends one command line to the runner and
// prints its reply line. Its commands, their synopses, word counts and
// which words travel percent-encoded come from the protocol table.

#include <errno.h>

#include <algorithm>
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
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command/protocol.h"
#include "picture/reply_picture.h"
#include "picture/trace_report.h"
#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "tools/command_line.h"
#include "tools/socket_path.h"

namespace {

using Clock = std::chrono::steady_clock;
using pelmot::tools::CommandLine;

constexpr int kOk = pelmot::tools::kExitOk;
constexpr int kNotOk = pelmot::tools::kExitFailed;
constexpr int kNoReply = pelmot::tools::kExitNoReply;
constexpr int kBusy = pelmot::tools::kExitBusy;

int usageError(const std::string& message) {
  return pelmot::tools::usageError("pelmot", message);
}

// What the command line asks for, once CLI11 has read it.
struct Invocation {
  std::optional<std::string> socket;
  std::optional<double> timeout;
  std::optional<std::string> raw;
  bool pretty = false;
  bool printSocket = false;
};

struct Exchange {
  std::optional<std::string> reply;  // the reply line, without its newline
  std::string failure;               // why there is none
  bool malformed = false;            // bytes came, but not one line
};

// The most a reply may be, with its newline: a runner's replies stay far
// below it, and a server that streams more is not a runner.
constexpr std::size_t kLongestReply = 16 * 1024 * 1024;

// Sends `line` and reads the reply line, all within `deadline`: the
// connect, the send and the reply.
Exchange exchange(const std::string& path, const std::string& line,
                  Clock::time_point deadline) {
  Exchange result;
  pelmot::platform::Result<pelmot::platform::os::Exchanged> exchanged =
      pelmot::platform::os::exchange(path, line + "\n", deadline,
                                     /*halfClosing=*/true, kLongestReply);
  if (!exchanged.ok()) {
    result.failure = exchanged.error().message;
    return result;
  }
  const std::string& in = exchanged->received;
  const std::size_t newline = in.find('\n');
  result.malformed = !in.empty();
  if (exchanged->tooLong) {
    result.failure = "the reply from " + path + " is longer than 16 MiB";
  } else if (in.empty()) {
    result.failure = exchanged->timedOut ? "no reply from " + path + " in time"
                                         : "no reply from " + path;
  } else if (newline == std::string::npos) {
    result.failure = exchanged->timedOut
                         ? "no whole reply from " + path + " in time"
                         : "the reply was cut off before its newline";
  } else if (newline + 1 != in.size()) {
    result.failure = "the reply holds more than one line";
  } else {
    result.reply = in.substr(0, newline);
    result.malformed = false;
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

// What keeps a parsed reply from being one: not an object, or no "ok"
// true or false.
std::optional<std::string> replyProblem(const nlohmann::json& reply) {
  if (!reply.is_object()) return "the reply is not a JSON object";
  const auto ok = reply.find("ok");
  if (ok == reply.end() || !ok->is_boolean()) {
    return "the reply has no \"ok\" true or false";
  }
  return std::nullopt;
}

// The exit status a reply object stands for: 0 for "ok" true, 4 for a
// busy or given-up reply (the runner did not run it, or not to its end), 1
// for any other failure.
int statusOf(const nlohmann::json& reply) {
  const auto ok = reply.find("ok");
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return kOk;
  const auto busy = reply.find("busy");
  if (busy != reply.end() && busy->is_boolean() && busy->get<bool>()) {
    return kBusy;
  }
  return kNotOk;
}

int show(const std::string& reply, bool pretty) {
  const nlohmann::json parsed =
      nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (const auto problem = replyProblem(parsed)) {
    std::cout << reply << '\n';
    std::cerr << "pelmot: " << *problem << '\n';
    return kNoReply;
  }
  if (pretty) {
    std::string text;
    appendPretty(text, parsed, 0);
    std::cout << text << '\n';
  } else {
    std::cout << reply << '\n';
  }
  return statusOf(parsed);
}

// The arguments of `draw`, after the word itself.
struct DrawRequest {
  std::optional<std::string> output;      // -o FILE; standard output without
  std::optional<std::string> reply;       // --reply FILE or -
  std::optional<std::string> windowWord;  // --window X,Y,W,H
  std::optional<pelmot::platform::Rect> window;
  std::vector<std::string> words;  // the read-app words: BUNDLES X,Y,W,H
};

// Whether the draw request is whole, once CLI11 has read its options and
// words; the problem when it is not.
std::optional<std::string> checkDrawRequest(DrawRequest& request) {
  if (request.windowWord) {
    request.window = pelmot::picture::rectangleFromWord(*request.windowWord);
    if (!request.window) {
      return "draw: --window needs four numbers X,Y,W,H, got '" +
             *request.windowWord + "'";
    }
  }
  if (request.reply && !request.words.empty()) {
    return "draw: --reply draws a saved reply; no read-app words may follow";
  }
  if (!request.reply && request.words.size() != 2) {
    return "draw needs <bundle> <x,y,w,h> (the words of read-app) or "
           "--reply FILE";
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
      return kNotOk;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "pelmot: cannot read " << path << ": "
                << std::strerror(errno) << '\n';
      return kNotOk;
    }
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  auto svg = pelmot::picture::replyTextPicture(text, {request.window});
  if (!svg.ok()) {
    std::cerr << "pelmot: " << (path == "-" ? "standard input" : path) << ": "
              << svg.error().message << '\n';
    return kNotOk;
  }
  return writePicture(request, *svg) ? kOk : kNotOk;
}

// Draws the runner's read-app reply. Standard output carries the picture,
// so a reply that cannot be drawn is shown on standard error.
int drawLiveReply(const DrawRequest& request, const std::string& reply) {
  const nlohmann::json parsed =
      nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (const auto problem = replyProblem(parsed)) {
    std::cerr << "pelmot: " << *problem << ": " << reply << '\n';
    return kNoReply;
  }
  if (const int status = statusOf(parsed); status != kOk) {
    std::cerr << "pelmot: the runner answered " << reply << '\n';
    return status;
  }
  auto svg = pelmot::picture::replyPicture(parsed, {request.window});
  if (!svg.ok()) {
    std::cerr << "pelmot: the reply cannot be drawn: " << svg.error().message
              << '\n';
    return kNoReply;
  }
  return writePicture(request, *svg) ? kOk : kNotOk;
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
        "the socket path is " +
        pelmot::platform::os::beyondLongestSocketPath() + ": " + socket};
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

int waitForRunner(const Invocation& invocation) {
  const auto socket = socketToCall(invocation);
  if (!socket.ok()) return usageError(socket.error().message);
  const double seconds = invocation.timeout.value_or(10.0);
  const auto deadline = deadlineAfter(invocation, 10.0);
  // Tried again after a pause that grows from 0.2 ms, so that a runner
  // just started is met about as soon as it listens.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    Exchange ping = exchange(*socket, "ping", deadline);
    if (ping.reply && show(*ping.reply, invocation.pretty) == kOk) return kOk;
    if (Clock::now() >= deadline) {
      std::cerr << "pelmot: the runner at " << *socket
                << " did not answer ping within " << seconds
                << " s: start one with `pelmot-runner` or `make run`\n";
      return kNoReply;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::microseconds(50000));
  }
}

// Why no reply came, said with what to do next: a socket file that nobody
// serves and a missing one both mean no runner is there.
void sayNoReply(const std::string& socket, const std::string& failure) {
  const std::string connect = "cannot connect to " + socket + ": ";
  if (failure.rfind(connect, 0) == 0) {
    std::cerr << "pelmot: no runner at " << socket << " ("
              << failure.substr(connect.size())
              << "): start one with `pelmot-runner` or `make run`\n";
    return;
  }
  std::cerr << "pelmot: " << failure << '\n';
}

int drawReply(const Invocation& invocation, DrawRequest& draw) {
  if (auto problem = checkDrawRequest(draw)) return usageError(*problem);
  // A saved reply needs no runner.
  if (draw.reply) return drawSavedReply(draw);
  const auto socket = socketToCall(invocation);
  if (!socket.ok()) return usageError(socket.error().message);
  Exchange answer =
      exchange(*socket, "read-app " + draw.words[0] + " " + draw.words[1],
               deadlineAfter(invocation, 60.0));
  if (!answer.reply) {
    sayNoReply(*socket, answer.failure);
    return kNoReply;
  }
  return drawLiveReply(draw, *answer.reply);
}

// The words of `report`: the trace directory and where the page goes.
struct ReportRequest {
  std::vector<std::string> directory;  // exactly one
  std::optional<std::string> output;   // -o FILE; standard output without
};

int reportTrace(const ReportRequest& request) {
  if (request.directory.size() != 1) {
    return usageError("report takes one trace directory, DIR");
  }
  const auto report = pelmot::picture::traceReportOf(request.directory[0]);
  if (!report.ok()) {
    std::cerr << "pelmot: " << report.error().message << '\n';
    return kNotOk;
  }
  for (const std::string& note : report->notes) {
    std::cerr << "pelmot: " << note << '\n';
  }
  DrawRequest where;
  where.output = request.output;
  return writePicture(where, report->html) ? kOk : kNotOk;
}

CLI::App* addReport(CommandLine& line, ReportRequest& report) {
  CLI::App* sub = line.app().add_subcommand(
      "report", "write one HTML page of a trace that --trace DIR wrote");
  sub->add_option("-o,--output", report.output,
                  "write the page to FILE (default: standard output)")
      ->type_name("FILE");
  sub->add_option("directory", report.directory)->group("");
  line.describe(*sub, {"pelmot report [-o FILE] DIR"},
                {{"DIR",
                  "the directory pelmot-runner --trace DIR wrote; the\n"
                  "page holds its pictures and opens offline",
                  false, true}});
  return sub;
}

int sendLine(const Invocation& invocation, const std::string& line) {
  const auto socket = socketToCall(invocation);
  if (!socket.ok()) return usageError(socket.error().message);
  Exchange answer = exchange(*socket, line, deadlineAfter(invocation, 60.0));
  if (!answer.reply) {
    sayNoReply(*socket, answer.failure);
    return kNoReply;
  }
  return show(*answer.reply, invocation.pretty);
}

constexpr char kDescription[] =
    "Sends one command to the runner and prints its reply line. Labels and\n"
    "texts are percent-encoded here, so they are given as plain words\n"
    "(quoted when they hold spaces); a word that begins with '-' and is not\n"
    "a number goes after --. `pelmot COMMAND --help` shows a command.";

const pelmot::tools::Section kExitStatus{
    "Exit status",
    "0  the reply has \"ok\" true\n"
    "1  the command ran and failed (\"ok\" false)\n"
    "2  bad usage, found before anything is sent\n"
    "3  no runner, or no reply\n"
    "4  the runner was busy or gave up (\"busy\" true)"};

const pelmot::tools::Section kEnvironment{
    "Environment",
    "PELMOT_RUNNER_SOCKET  the runner's socket when --socket is not given\n"
    "XDG_RUNTIME_DIR       where the default socket lies (else /tmp)"};

const pelmot::tools::Section kFiles{
    "Files",
    "${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock  the runner's default socket"};

// The README's, which the docs test holds to it.
const pelmot::tools::Section kExamples{
    "Examples",
    "pelmot read --pretty\n"
    "    describe the system alert, laid out\n"
    "pelmot tap 0 Allow\n"
    "    tap the alert's first button labelled Allow\n"
    "pelmot read-app com.example.shop 0,0,390,320\n"
    "    list what the shop app shows in the top 320 points\n"
    "pelmot draw com.example.shop 0,0,390,844 -o shop.svg\n"
    "    draw that screen as an SVG picture\n"
    "pelmot report run1 -o run1.html\n"
    "    make one page of the trace pelmot-runner --trace run1 wrote"};

void addOptions(CommandLine& line, Invocation& invocation) {
  CLI::App& app = line.app();
  app.add_option("--socket", invocation.socket,
                 "the runner's socket (default: $PELMOT_RUNNER_SOCKET, else\n"
                 "${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock, where\n"
                 "pelmot-runner serves by default)")
      ->type_name("PATH");
  app.add_option("--timeout", invocation.timeout,
                 "seconds for the whole exchange: connect, send and reply\n"
                 "(default 60; 10 for wait)")
      ->type_name("S")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            const auto seconds = pelmot::platform::parseDouble(value);
            if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 ||
                *seconds > 86400) {
              return "needs a number of seconds above 0, got '" + value + "'";
            }
            return "";
          },
          "", ""));
  app.add_flag("--pretty", invocation.pretty,
               "print the reply indented, each frame on one line");
  line.programOnly(
      app.add_option("--raw", invocation.raw, "send LINE unchanged")
          ->type_name("LINE"));
  line.programOnly(
      app.add_flag("--print-socket", invocation.printSocket,
                   "print the socket path that would be used, and exit"));
}

// One subcommand per word of the protocol; its words land in `words`.
void addRunnerCommands(CommandLine& line,
                       std::map<std::string, std::vector<std::string>>& words) {
  for (const pelmot::command::CommandRow& row : pelmot::command::protocol()) {
    const std::string word(row.word);
    CLI::App* sub = line.app().add_subcommand(word, std::string(row.summary));
    sub->add_option("arguments", words[word])->group("");
    std::vector<pelmot::tools::ArgumentHelp> arguments;
    for (const pelmot::command::Argument& argument : row.arguments) {
      // Appended in turn: GCC 12 at -O3 warns falsely (-Wrestrict) about
      // the operator+ form.
      std::string name = argument.optional ? "[<" : "<";
      name += argument.name;
      name += argument.optional ? ">]" : ">";
      std::string help(argument.help);
      if (argument.encoded()) help += " (sent percent-encoded)";
      arguments.push_back({name, help});
    }
    line.describe(*sub, {"pelmot [OPTIONS] " + row.synopsis()},
                  std::move(arguments));
  }
}

CLI::App* addDraw(CommandLine& line, DrawRequest& draw) {
  CLI::App* sub = line.app().add_subcommand(
      "draw", "ask read-app and write an SVG picture of the reply");
  sub->add_option("-o,--output", draw.output,
                  "write the picture to FILE (default: standard output)")
      ->type_name("FILE");
  sub->add_option("--reply", draw.reply,
                  "draw a saved read-app, read or read-sheet reply from\n"
                  "FILE (- for standard input) instead of asking")
      ->type_name("FILE");
  sub->add_option("--window", draw.windowWord,
                  "the window rectangle drawn (default: the read-app\n"
                  "word, or for a saved reply the frames' extent)")
      ->type_name("X,Y,W,H");
  sub->add_option("words", draw.words)->group("");
  line.describe(*sub,
                {"pelmot [OPTIONS] draw [-o FILE] [--window X,Y,W,H] "
                 "<bundle> <x,y,w,h>",
                 "pelmot draw [-o FILE] [--window X,Y,W,H] --reply FILE"},
                {{"<bundle>", "the app, as read-app takes it"},
                 {"<x,y,w,h>", "the window rectangle, as read-app takes it"}});
  return sub;
}

// The command line's checks that CLI11 does not make: what goes with
// --raw and --print-socket, and each runner command's word count.
std::optional<int> checkWords(
    const CLI::App& app, const Invocation& invocation,
    const std::map<std::string, std::vector<std::string>>& words) {
  const auto chosen = app.get_subcommands();
  if ((invocation.raw || invocation.printSocket) && !chosen.empty()) {
    return usageError(std::string(invocation.raw
                                      ? "--raw takes the whole line"
                                      : "--print-socket takes no command") +
                      "; nothing may follow it");
  }
  if (chosen.empty()) {
    if (invocation.raw || invocation.printSocket) return std::nullopt;
    std::string list;
    for (const auto& row : pelmot::command::protocol()) {
      list += (list.empty() ? "" : ", ") + std::string(row.word);
    }
    return usageError("no command given; the runner's commands are " + list +
                      ", and the client's wait, draw and report");
  }
  const auto* row = pelmot::command::protocolRow(chosen.front()->get_name());
  if (row == nullptr) return std::nullopt;
  const std::size_t count = words.at(std::string(row->word)).size();
  if (count < row->fewestArguments() || count > row->mostArguments()) {
    return pelmot::tools::usageError(
        "pelmot",
        std::string(row->word) + " takes " +
            (row->fewestArguments() == row->mostArguments()
                 ? std::to_string(row->mostArguments())
                 : std::to_string(row->fewestArguments()) + " to " +
                       std::to_string(row->mostArguments())) +
            " arguments, got " + std::to_string(count) + ": " + row->synopsis(),
        std::string(row->word));
  }
  // What the runner would refuse is refused here, with what is wrong.
  if (const std::optional<std::string> refused =
          pelmot::command::refusedArgument(*row,
                                           words.at(std::string(row->word)))) {
    return pelmot::tools::usageError("pelmot", *refused,
                                     std::string(row->word));
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  Invocation invocation;
  CommandLine line("pelmot", "send one command to a pelmot-runner",
                   kDescription);
  CLI::App& app = line.app();
  app.fallthrough();
  app.require_subcommand(0, 1);
  addOptions(line, invocation);
  std::map<std::string, std::vector<std::string>> words;
  addRunnerCommands(line, words);
  DrawRequest draw;
  CLI::App* drawCommand = addDraw(line, draw);
  ReportRequest report;
  CLI::App* reportCommand = addReport(line, report);
  CLI::App* waitCommand =
      app.add_subcommand("wait", "wait until the runner answers ping");
  line.describe(*waitCommand, {"pelmot [OPTIONS] wait"});
  line.describe(app, {"pelmot [OPTIONS] COMMAND [ARGUMENTS...]",
                      "pelmot [OPTIONS] --raw LINE", "pelmot --print-socket"});
  line.addSection(kExitStatus);
  line.addSection(kEnvironment);
  line.addPageSection(kFiles);
  line.addPageSection(kExamples);
  if (auto status = line.parse(argc, argv)) return *status;
  // Words after `--` are the chosen command's, however they begin.
  if (!line.rest().empty() && !app.get_subcommands().empty()) {
    const CLI::App* first = app.get_subcommands().front();
    auto& to = first == drawCommand     ? draw.words
               : first == reportCommand ? report.directory
                                        : words[first->get_name()];
    to.insert(to.end(), line.rest().begin(), line.rest().end());
  } else if (!line.rest().empty()) {
    return usageError("no command before --");
  }
  if (auto status = checkWords(app, invocation, words)) return *status;

  if (invocation.printSocket) {
    const auto socket = socketPath(invocation);
    if (!socket.ok()) return usageError(socket.error().message);
    std::cout << *socket << '\n';
    return kOk;
  }
  if (invocation.raw) return sendLine(invocation, *invocation.raw);
  const CLI::App* chosen = app.get_subcommands().front();
  if (chosen == drawCommand) return drawReply(invocation, draw);
  if (chosen == reportCommand) return reportTrace(report);
  if (chosen == waitCommand) return waitForRunner(invocation);
  const auto* row = pelmot::command::protocolRow(chosen->get_name());
  return sendLine(invocation, pelmot::command::encodedLine(
                                  *row, words.at(chosen->get_name())));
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
