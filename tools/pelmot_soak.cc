// pelmot-soak: starts a runner, drives it with many clients of mixed traffic
// for a while, and says how it held up: replies and replies per second,
// busy, given-up, malformed and lost replies, the runner's memory every
// --sample seconds of the run (a tenth of it by default, at most a minute),
// and its memory, open descriptors and threads at the start and at the end.
//
//   pelmot-soak [--seconds S] [--clients N] [--seed N] [--sample S] --
//               RUNNER [ARGS...]
//
// RUNNER is started with PELMOT_RUNNER_SOCKET set to a socket of the soak's
// own and PELMOT_RUNNER_PARENT to the soak, so that it ends with it. Exit
// status 0 when no reply was malformed or lost, 1 otherwise, 2 for bad
// usage, 3 for a runner that does not answer.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/unix_socket.h"
#include "platform/text.h"
#include "tools/command_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A reply takes at most the longest time limit (40 s) and a margin.
constexpr int kReplySeconds = 60;

// The demo's traffic, every command of the protocol but quit: reading and
// tapping the home screen's alerts (the demo's own and those chaos shows),
// the shop's sheet, its form and tabs, the browser's page.
const std::vector<std::string> kMix = {
    "ping",
    "ping",
    "read",
    "read com.example.shop,com.example.browser",
    "tap 0 Allow",
    "tap 0 OK",
    "read-sheet com.example.shop",
    "tap-sheet com.example.shop 0 Not%20Now",
    "read-app com.example.shop 0,0,390,844",
    "read-app com.example.browser 0,47,390,120",
    "tap-app com.example.shop 0,0,390,844 0 Sign%20in",
    "tap-app com.example.shop 0,0,390,844 0 Browse",
    "tap-app com.example.browser 0,0,390,844 0 Shop 34,73",
    "tap-app com.example.shop 0,0,390,844 0 Done 352,531",
    "swipe-app com.example.browser 0,0,390,844 0 600",
    "swipe-app com.example.browser 0,0,390,844 0 -600",
    "type-app com.example.shop 0,0,390,844 0 Email soak%40example.org",
    "type-app com.example.shop 0,0,390,844 0 Password Tr0ub4dor%263",
    "type-app com.example.browser 0,0,390,844 0 Address",
    "frobnicate",
};

struct Counts {
  std::atomic<long> replies{0};
  std::atomic<long> busy{0};
  std::atomic<long> gaveUp{0};
  std::atomic<long> malformed{0};
  std::atomic<long> lost{0};
  std::atomic<long> failed{0};
};

// What one connection gave: the bytes of the reply, or nothing at all.
std::optional<std::string> ask(const std::string& path,
                               const std::string& line) {
  auto got = pelmot::platform::os::exchange(
      path, line + "\n", Clock::now() + std::chrono::seconds(kReplySeconds));
  if (!got.ok() || got->received.empty()) return std::nullopt;
  return got->received;
}

// One line holding one object with "ok" and "ms", and "error" when it
// failed.
bool wellFormed(const std::string& bytes, json& reply) {
  if (bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1) {
    return false;
  }
  reply = json::parse(bytes, nullptr, false);
  if (!reply.is_object()) return false;
  if (!reply.contains("ok") || !reply["ok"].is_boolean()) return false;
  if (!reply.contains("ms") || !reply["ms"].is_number_integer()) return false;
  if (!reply["ok"].get<bool>() &&
      (!reply.contains("error") || !reply["error"].is_string())) {
    return false;
  }
  return true;
}

void client(const std::string& path, std::uint64_t seed,
            Clock::time_point until, Counts& counts) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, kMix.size() - 1);
  while (Clock::now() < until) {
    const std::string& line = kMix[pick(random)];
    const std::optional<std::string> bytes = ask(path, line);
    if (!bytes) {
      ++counts.lost;
      continue;
    }
    json reply;
    if (!wellFormed(*bytes, reply)) {
      ++counts.malformed;
      std::cerr << "pelmot-soak: malformed reply to '" << line
                << "': " << pelmot::platform::decodeUtf8(*bytes) << '\n';
      continue;
    }
    ++counts.replies;
    // A ping names a running job under "busy"; busy replies say true.
    auto flag = [&reply](const char* key) {
      return reply.contains(key) && reply[key] == true;
    };
    if (flag("gave_up")) {
      ++counts.gaveUp;
    } else if (flag("busy")) {
      ++counts.busy;
    } else if (!reply["ok"].get<bool>()) {
      ++counts.failed;
    }
  }
}

// The runner process as /proc shows it.
struct ProcessFigures {
  long rssKiB = -1;
  long threads = -1;
  long descriptors = -1;
};

ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures figures;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> figures.rssKiB;
    if (key == "Threads:") status >> figures.threads;
    status.ignore(1 << 20, '\n');
  }
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fds.c_str())) {
    figures.descriptors = 0;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++figures.descriptors;
    }
    ::closedir(dir);
  }
  return figures;
}

std::string mebibytes(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024.0);
  return text;
}

bool answers(const std::string& path) {
  const auto reply = ask(path, "ping");
  return reply && reply->find("\"ok\":true") != std::string::npos;
}

// What the command line asks for.
struct SoakOptions {
  double seconds = 180;
  double sample = 0;  // chosen from `seconds` when not given
  int clients = 8;
  std::uint64_t seed = 1;
  std::vector<std::string> runnerWords;
};

// The options from the command line, or the exit status when the soak is
// not to run (help, version, bad usage).
std::optional<int> readOptions(int argc, char** argv, SoakOptions& options) {
  pelmot::tools::CommandLine line(
      "pelmot-soak", "drive a runner with many clients and say how it held up",
      "Starts RUNNER with PELMOT_RUNNER_SOCKET set to a socket of its own\n"
      "and PELMOT_RUNNER_PARENT to the soak, drives it with many clients of\n"
      "mixed traffic for a while, and prints the replies and replies per\n"
      "second, the busy, given-up, malformed and lost replies, and the\n"
      "runner's memory, open descriptors and threads at the start and end.");
  CLI::App& app = line.app();
  app.add_option("--seconds", options.seconds,
                 "how long to drive it, in seconds from 0.001 to 1000000\n"
                 "(default 180)")
      ->type_name("S")
      ->check(CLI::Range(1e-3, 1e6));
  app.add_option("--clients", options.clients,
                 "clients at once, 1 to 1000 (default 8)")
      ->type_name("N")
      ->check(CLI::Range(1, 1000));
  app.add_option("--seed", options.seed,
                 "seed of the clients' choices (default 1)")
      ->type_name("N");
  app.add_option("--sample", options.sample,
                 "seconds between samples of the runner's memory, at least\n"
                 "0.1 (default: a tenth of the run, at least 1 and at most 60)")
      ->type_name("S")
      ->check(CLI::Range(0.1, 1e6));
  line.describe(
      app, {"pelmot-soak [OPTIONS] -- RUNNER [ARGS...]"},
      {{"RUNNER [ARGS...]", "the runner program and its arguments", false}});
  line.addSection({"Exit status",
                   "0  no reply was malformed or lost, and the runner still "
                   "serves\n"
                   "1  a reply was malformed or lost, or the runner stopped\n"
                   "2  bad usage\n"
                   "3  the runner does not answer"});
  if (auto status = line.parse(argc, argv)) return *status;
  if (line.rest().empty()) {
    return line.usageError("no runner given: pelmot-soak -- RUNNER [ARGS...]");
  }
  options.runnerWords = line.rest();
  if (!(options.sample > 0)) {
    options.sample = std::min(60.0, std::max(1.0, options.seconds / 10));
  }
  return std::nullopt;
}

// The runner program started as a child that serves on `path` and ends
// with the soak; -1 when it could not be started.
pid_t startRunner(std::vector<std::string> words, const std::string& path) {
  std::vector<char*> command;
  for (std::string& word : words) command.push_back(word.data());
  command.push_back(nullptr);
  const std::string parent = std::to_string(::getpid());
  const pid_t runner = ::fork();
  if (runner == 0) {
    ::setenv("PELMOT_RUNNER_SOCKET", path.c_str(), 1);
    ::setenv("PELMOT_RUNNER_PARENT", parent.c_str(), 1);
    ::execvp(command[0], command.data());
    std::perror("pelmot-soak: cannot run the runner");
    ::_exit(127);
  }
  return runner;
}

// Up to ten seconds for the runner to answer a ping.
bool comesUp(const std::string& path) {
  for (int tries = 0; tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (answers(path)) return true;
  }
  return false;
}

// Asks the runner to quit, gives it five seconds, then kills it.
void stopRunner(pid_t runner, const std::string& path) {
  (void)ask(path, "quit");
  for (int tries = 0; tries < 100; ++tries) {
    if (::waitpid(runner, nullptr, WNOHANG) == runner) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
}

// What the run measured.
struct SoakFigures {
  Counts counts;
  double took = 0;  // seconds the clients drove the runner
  ProcessFigures before;
  ProcessFigures after;
  // The runner's memory over the run (seconds since the start, KiB), so
  // that a slow growth shows.
  std::vector<std::pair<double, long>> memory;
  bool stillUp = false;
};

// The clients drive the runner for the run's time while its memory is
// sampled; then whether it still serves, once the last connections closed.
void drive(const SoakOptions& options, pid_t runner, const std::string& path,
           SoakFigures& figures) {
  figures.before = figuresOf(runner);
  const auto began = Clock::now();
  const auto until =
      began + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(options.seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < options.clients; ++c) {
    threads.emplace_back(client, path, options.seed * 1000 + c, until,
                         std::ref(figures.counts));
  }
  figures.memory.emplace_back(0.0, figures.before.rssKiB);
  for (int k = 1;; ++k) {
    const double offset = k * options.sample;
    const auto at = began + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(offset));
    if (at > until) break;
    std::this_thread::sleep_until(at);
    figures.memory.emplace_back(offset, figuresOf(runner).rssKiB);
  }
  for (auto& thread : threads) thread.join();
  figures.took = std::chrono::duration<double>(Clock::now() - began).count();
  // The last connections close and the pool's idle workers may leave.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  figures.stillUp = answers(path);
  figures.after = figuresOf(runner);
}

void printReport(const SoakOptions& options, const SoakFigures& figures) {
  std::string runnerLine;
  for (const std::string& word : options.runnerWords) {
    runnerLine += (runnerLine.empty() ? "" : " ") + word;
  }
  const Counts& counts = figures.counts;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", counts.replies / figures.took);
  std::cout << "soak: " << figures.took << " s, " << options.clients
            << " clients, seed " << options.seed << ": " << runnerLine << '\n'
            << "  replies      " << counts.replies << " (" << rate
            << " per second)\n"
            << "  failed       " << counts.failed
            << " (ok false, neither busy nor given up)\n"
            << "  busy         " << counts.busy << '\n'
            << "  given up     " << counts.gaveUp << '\n'
            << "  malformed    " << counts.malformed << '\n'
            << "  lost         " << counts.lost << '\n'
            << "  memory       " << mebibytes(figures.before.rssKiB) << " -> "
            << mebibytes(figures.after.rssKiB) << '\n';
  std::cout << "  memory over the run (s: MiB)";
  for (const auto& [at, kib] : figures.memory) {
    char entry[48];
    std::snprintf(entry, sizeof entry, " %.0f: %.1f", at, kib / 1024.0);
    std::cout << entry;
  }
  std::cout << '\n'
            << "  descriptors  " << figures.before.descriptors << " -> "
            << figures.after.descriptors << '\n'
            << "  threads      " << figures.before.threads << " -> "
            << figures.after.threads << '\n'
            << "  still serving " << (figures.stillUp ? "yes" : "no") << '\n';
}

// Reads the options, starts the runner in a directory of its own, drives
// it, stops it and says how it held up.
int run(int argc, char** argv) {
  SoakOptions options;
  if (std::optional<int> status = readOptions(argc, argv, options)) {
    return *status;
  }
  char directory[] = "/tmp/pelmot-soak-XXXXXX";
  if (::mkdtemp(directory) == nullptr) {
    std::cerr << "pelmot-soak: cannot make a temporary directory\n";
    return pelmot::tools::kExitFailed;
  }
  const std::string path = std::string(directory) + "/r.sock";
  const pid_t runner = startRunner(options.runnerWords, path);
  if (runner < 0) {
    std::cerr << "pelmot-soak: cannot start the runner\n";
    std::filesystem::remove_all(directory);
    return pelmot::tools::kExitFailed;
  }
  if (!comesUp(path)) {
    std::cerr << "pelmot-soak: the runner does not answer on " << path << '\n';
    stopRunner(runner, path);
    std::filesystem::remove_all(directory);
    return pelmot::tools::kExitNoReply;
  }
  SoakFigures figures;
  drive(options, runner, path, figures);
  stopRunner(runner, path);
  std::filesystem::remove_all(directory);
  printReport(options, figures);
  const Counts& counts = figures.counts;
  return counts.malformed == 0 && counts.lost == 0 && figures.stillUp ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pelmot-soak: " << e.what() << '\n';
    return pelmot::tools::kExitFailed;
  }
}
