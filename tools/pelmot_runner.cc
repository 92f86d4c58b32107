// pelmot-runner: stands in for the test host. Loads a scene into the
// simulated device, makes the runner and calls its test method on the main
// thread; exits 0 when serving ends.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command/protocol.h"
#include "platform/environment.h"
#include "platform/locks.h"
#include "platform/os/memory.h"
#include "platform/os/program_path.h"
#include "platform/os/unix_socket.h"
#include "platform/record_fields.h"
#include "platform/record_kinds.h"
#include "platform/sim/device.h"
#include "platform/sim/fault_device.h"
#include "platform/sim/faults.h"
#include "platform/text.h"
#include "runner/pelmot_system_runner.h"
#include "runner/settings.h"
#include "tools/command_line.h"
#include "tools/command_trace.h"
#include "tools/demo_scene.h"
#include "tools/signal_stop.h"
#include "tools/socket_path.h"

namespace {

namespace field = pelmot::platform::record_field;

using pelmot::platform::oneLine;
using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::FaultDevice;
using pelmot::platform::sim::FaultSource;
using pelmot::platform::sim::SimDevice;
using pelmot::runner::PelmotSystemRunner;
using pelmot::tools::SignalStop;

// Exit statuses.
constexpr int kServed = 0;
constexpr int kNoSocket = 1;
constexpr int kBadUsage = 2;

struct Options {
  std::optional<std::string> scene;
  std::optional<std::string> events;
  std::optional<std::string> socket;
  bool fast = false;
  bool protocol = false;
  std::optional<std::string> faults;
  std::optional<std::string> chaos;
  std::optional<std::string> trace;
};

constexpr char kDescription[] =
    "Serves the simulated device described by the scene FILE (the built-in\n"
    "demo scene by default) on a Unix-domain socket, one command per\n"
    "connection, until the parent process named by PELMOT_RUNNER_PARENT has\n"
    "gone, a quit command arrives, six hours pass without a command, or it\n"
    "is interrupted (SIGINT, SIGTERM and SIGHUP end serving as quit does).\n"
    "Once listening, one line goes to standard error: \"serving on PATH\n"
    "(pid N)\". A path that holds anything but a stale socket is left as it\n"
    "is and refused.\n"
    "\n"
    "In fast mode the device's clock runs with the real one between\n"
    "commands, but every wait on it (sleeps, polls, drags, snapshot and\n"
    "focus delays, time limits) passes at once, the clock jumping ahead by\n"
    "it: replies are those of the real clock, \"ms\" and \"busy_s\" in\n"
    "device time. A connection's 5 s silence limit and the parent watch\n"
    "stay on the real clock.";

const pelmot::tools::Section kExitStatus{
    "Exit status",
    "0  serving ended\n"
    "1  the socket could not be set up\n"
    "2  bad usage, or a scene, event log or fault file that will not do"};

const pelmot::tools::Section kEnvironment{
    "Environment",
    "PELMOT_RUNNER_SOCKET   the socket path when --socket is not given\n"
    "PELMOT_RUNNER_PARENT   the process id to watch\n"
    "PELMOT_RUNNER_VERSION  the version text of ping\n"
    "XDG_RUNTIME_DIR        where the default socket lies (else /tmp)"};

// The command line, on the programs' shared CLI11 setup: its options, and
// the help, manual page and completion made from them.
void describeOptions(pelmot::tools::CommandLine& line, Options& options) {
  CLI::App& app = line.app();
  app.add_option("--scene", options.scene,
                 "scene file of the simulated device (default: the demo;\n"
                 "- reads standard input)")
      ->type_name("FILE");
  app.add_option("--events", options.events,
                 "append one JSON line per device action to FILE")
      ->type_name("FILE");
  app.add_option(
         "--socket", options.socket,
         "socket path (default: $PELMOT_RUNNER_SOCKET, else the\n"
         "client's default, ${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock)")
      ->type_name("PATH");
  app.add_flag("--fast", options.fast,
               "fast mode: every wait on the device's clock passes at once");
  app.add_option("--faults", options.faults,
                 "fault schedule ({\"faults\": [...]}), in place of the "
                 "scene's own\n(- reads standard input)")
      ->type_name("FILE");
  app.add_option("--chaos", options.chaos,
                 "faults of every kind at random: each call meets one with\n"
                 "probability RATE (default 0.05), drawn from the decimal SEED")
      ->type_name("SEED[,RATE]");
  app.add_option("--trace", options.trace,
                 "write one JSON line per command to DIR/trace.jsonl, with\n"
                 "pictures of the screen before and after it (pelmot report)")
      ->type_name("DIR");
  app.add_flag("--protocol", options.protocol,
               "print the commands, their arguments and replies as JSON, "
               "and exit");
  line.describe(app,
                {"pelmot-runner [--scene FILE] [--events FILE] [--socket PATH] "
                 "[--fast] [--faults FILE] [--chaos SEED[,RATE]] "
                 "[--trace DIR]",
                 "pelmot-runner --protocol"});
  line.addSection(kExitStatus);
  line.addSection(kEnvironment);
  line.addPageSection(
      {"Files",
       "${XDG_RUNTIME_DIR:-/tmp}/pelmot-<uid>.sock  the default socket\n"
       "share/pelmot-runner/scenes/  the demo scenes and the scene schema"});
  // The README's, which the docs test holds to it.
  line.addPageSection(
      {"Examples",
       "pelmot-runner --fast --faults docs/faults.json --events events.log &\n"
       "    serve the demo in fast mode under a fault schedule, logging\n"
       "    every device action\n"
       "pelmot-runner --fast --chaos 1234,0.1 --events events.log\n"
       "    give each call a fault at random with probability 0.1\n"
       "pelmot-runner --fast --trace run1 &\n"
       "    trace every command, with pictures, into run1 for pelmot report"});
}

int usageError(const std::string& message) {
  std::cerr << "pelmot-runner: " << message << " (see pelmot-runner --help)\n";
  return kBadUsage;
}

// Where the built-in demo scene's relative paths (its system root) resolve:
// the scenes installed beside the program, or else the source tree it was
// built from.
std::string demoSceneDir() {
  if (const std::optional<std::string> program =
          pelmot::platform::os::programPath()) {
    const std::filesystem::path installed =
        std::filesystem::path(*program).parent_path().parent_path() / "share" /
        "pelmot-runner" / "scenes";
    std::error_code error;
    if (std::filesystem::is_directory(installed / "root", error)) {
      return installed.string();
    }
  }
  return pelmot::tools::kDemoSceneDir;
}

// Reads the command line into `options`: absent to go on, else the exit
// status (after --help, --version or bad usage).
std::optional<int> readOptions(int argc, char** argv, Options& options) {
  pelmot::tools::CommandLine line(
      "pelmot-runner", "serve the simulated phone to pelmot", kDescription);
  describeOptions(line, options);
  if (std::optional<int> ended = line.parse(argc, argv)) return ended;
  if (!line.rest().empty()) {
    return usageError("takes no arguments, got '" + line.rest().front() + "'");
  }
  if (options.protocol) {
    nlohmann::ordered_json table =
        pelmot::command::protocolTable(PELMOT_VERSION);
    // A fact of the socket rather than of the commands, which a client
    // checks before it connects.
    table["longest_socket_path"] = pelmot::platform::os::kLongestSocketPath;
    std::cout << table.dump() << '\n';
    return kServed;
  }
  if (options.scene == "-" && options.faults == "-") {
    return usageError("--scene and --faults both read standard input");
  }
  return std::nullopt;
}

int failedSetUp(const std::string& message) {
  std::cerr << "pelmot-runner: " << oneLine(message) << '\n';
  return kBadUsage;
}

// The fault sources that sit around the device: the schedule of --faults
// (in place of the scene's own) and --chaos. Absent sources and an exit
// status after a message when one is wrong.
pelmot::platform::Result<std::vector<std::shared_ptr<FaultSource>>>
faultSources(const Options& options, SimDevice& device) {
  std::vector<std::shared_ptr<FaultSource>> sources;
  std::vector<pelmot::platform::sim::FaultRule> rules = device.faultRules();
  if (options.faults) {
    auto read = pelmot::platform::sim::readFaultFile(*options.faults);
    if (read.ok()) {
      if (auto unknown = pelmot::platform::sim::unknownFaultApp(
              *read, device.bundles(), "/faults")) {
        read = pelmot::platform::Error{*options.faults + ": " +
                                       pelmot::platform::located(*unknown)};
      }
    }
    if (!read.ok()) return read.error();
    rules = std::move(read.value());
  }
  if (!rules.empty()) {
    sources.push_back(std::make_shared<pelmot::platform::sim::FaultSchedule>(
        std::move(rules)));
  }
  if (options.chaos) {
    const auto chaos = pelmot::platform::sim::parseChaos(*options.chaos);
    if (!chaos) {
      return pelmot::platform::Error{
          "--chaos takes SEED[,RATE]: a decimal seed and a rate from 0 to 1, "
          "got '" +
          *options.chaos + "' (see pelmot-runner --help)"};
    }
    sources.push_back(std::make_shared<pelmot::platform::sim::ChaosSource>(
        chaos->seed, chaos->rate, device.screen()));
  }
  return sources;
}

// What the event log's and the trace's first line say of the run.
nlohmann::json runFacts(const Options& options) {
  nlohmann::json facts{
      {pelmot::platform::kEventKey,
       pelmot::platform::recordKindName(pelmot::platform::RecordKind::kRun)},
      {field::kScene, options.scene.value_or("<built-in demo scene>")},
      {field::kVersion, PELMOT_VERSION},
      {field::kClock, options.fast ? "fast" : "real"},
      {field::kChaos, nullptr}};
  if (options.chaos) {
    if (const auto chaos = pelmot::platform::sim::parseChaos(*options.chaos)) {
      facts[field::kChaos] = {{field::kSeed, chaos->seed},
                              {field::kRate, chaos->rate}};
    }
  }
  if (options.faults) facts[field::kFaults] = *options.faults;
  return facts;
}

// Serves `platform` with `settings` until serving ends; the exit status.
int serve(pelmot::platform::Platform& platform,
          const pelmot::runner::Settings& settings, SignalStop& signals,
          pelmot::runner::CommandWatch& watch) {
  const std::string& path = settings.socketPath;
  auto runner = std::make_shared<PelmotSystemRunner>(
      platform, settings, pelmot::runner::commandTable(settings));
  runner->setListening([&path] {
    // One line a tool can wait for, in one write, so that a reader of the
    // pipe has it whole at once and no other line comes into it.
    std::cerr << "pelmot-runner: serving on " + path + " (pid " +
                     std::to_string(::getpid()) + ")\n"
              << std::flush;
  });
  runner->setWatch(&watch);
  signals.attach([&runner] { runner->quit(); });
  runner->testServe();
  signals.attach({});
  if (!runner->listened()) {
    std::cerr << "pelmot-runner: "
              << oneLine(runner->setupFailure().value_or("cannot listen on " +
                                                         path))
              << '\n';
    return kNoSocket;
  }
  return kServed;
}

int run(int argc, char** argv, SignalStop& signals) {
  Options options;
  if (const std::optional<int> ended = readOptions(argc, argv, options)) {
    return *ended;
  }
  // As for pelmot: an empty --socket is a mistake, not a wish for the
  // default.
  if (options.socket && options.socket->empty()) {
    return usageError("no socket path: --socket needs a path");
  }
  // The environment is read here, once; the options then take their place
  // in the same settings.
  pelmot::runner::Settings settings =
      pelmot::runner::settingsFrom(pelmot::platform::processEnvironment());
  if (options.socket) settings.socketPath = *options.socket;
  std::string& socket = settings.socketPath;
  // Where the client looks when it is not told: the two meet untold.
  if (socket.empty()) socket = pelmot::tools::defaultSocketPath();
  if (socket.size() > pelmot::platform::os::kLongestSocketPath) {
    return usageError("the socket path is " +
                      pelmot::platform::os::beyondLongestSocketPath() + ": " +
                      socket);
  }

  const ClockMode clock = options.fast ? ClockMode::kFast : ClockMode::kReal;
  auto device = options.scene ? SimDevice::fromFile(*options.scene, clock)
                              : SimDevice::fromJson(
                                    pelmot::tools::kDemoScene, demoSceneDir(),
                                    "<built-in demo scene>", clock);
  if (!device.ok()) return failedSetUp(device.error().message);
  auto sources = faultSources(options, **device);
  if (!sources.ok()) return failedSetUp(sources.error().message);
  if (options.events) {
    auto opened = (*device)->openEventLog(*options.events, runFacts(options));
    if (!opened.ok()) return failedSetUp(opened.error().message);
  }
  auto trace = pelmot::tools::CommandTrace::open(**device, options.trace,
                                                 runFacts(options));
  if (!trace.ok()) return failedSetUp(trace.error().message);

  // Faults sit around the device only when some are asked for.
  std::optional<FaultDevice> faulty;
  if (!sources->empty()) faulty.emplace(**device, std::move(*sources));
  pelmot::platform::Platform& platform =
      faulty ? static_cast<pelmot::platform::Platform&>(*faulty) : **device;
  // Stopped before it served: nothing to set up, nothing left behind.
  if (signals.received()) return kServed;
  return serve(platform, settings, signals, **trace);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Before any other thread, so that every thread blocks the signals and
    // shares the allocator's pools.
    pelmot::platform::os::keepFewMemoryPools();
    SignalStop signals;
    const int status = run(argc, argv, signals);
    std::cout.flush();
    return status;
  } catch (const std::exception& e) {
    std::cerr << "pelmot-runner: " << e.what() << '\n';
    return kBadUsage;
  }
}
