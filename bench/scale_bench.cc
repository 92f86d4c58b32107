// The simulated device at scale, measured as a host would: every command
// through the runner's socket on screens of 1,000, 10,000 and 100,000 nodes
// in three shapes, each beside a snapshot of the same app taken in the same
// run, with the growth from 10,000 to 100,000 nodes; the device's memory
// per node and over 100,000 commands; the shown sheet among 10,000 sheets;
// and a long secret beside a plain text of the same length.
//
// Usage: scale_bench [--quick] [--command NAME]... [PART...]: --quick
// measures 1,000 and 10,000 nodes only; --command measures only the
// commands named (for a profile of one); the parts are flat, deep,
// web-heavy, sheets, secret and over-time, all of them by default.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/runner_server.h"
#include "platform/sim/device.h"
#include "platform/wrapper.h"
#include "runner/command_table.h"
#include "runner/pelmot_system_runner.h"

namespace {

using pelmot::platform::Application;
using pelmot::platform::ApplicationWrapper;
using pelmot::platform::kSpringboard;
using pelmot::platform::Platform;
using pelmot::platform::PlatformWrapper;
using pelmot::platform::Result;
using pelmot::platform::Snapshot;
using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;
using Clock = std::chrono::steady_clock;

constexpr char kBundle[] = "com.example.big";
constexpr char kWindow[] = "0,0,390,844";

// ---------------------------------------------------------------- scenes

std::string frame(double x, double y, double w, double h) {
  char text[96];
  std::snprintf(text, sizeof text, "[%g,%g,%g,%g]", x, y, w, h);
  return text;
}

std::string leaf(const std::string& type, const std::string& label,
                 const std::string& at) {
  return R"({"type":")" + type + R"(","label":")" + label + R"(","frame":)" +
         at + "}";
}

// What every shape ends with, over everything else: a sheet (so the shown
// one, modal) with the button, field and page the app commands use. 12
// nodes.
std::string interactiveSheet() {
  std::string page;
  for (int i = 0; i < 6; ++i) {
    if (i) page += ",";
    page += leaf("staticText", "Page text " + std::to_string(i),
                 frame(16, 40 + i * 400, 358, 40));
  }
  return R"({"type":"sheet","identifier":"modal","frame":[0,0,390,844],)"
         R"("children":[)" +
         leaf("button", "Target", frame(20, 60, 120, 44)) +
         R"(,{"type":"textField","placeholder":"Email","frame":[20,120,350,44]})"
         R"(,{"type":"staticText","label":"Sign in","frame":[20,20,200,30]})"
         R"(,{"type":"webView","frame":[0,200,390,300],"content":[390,3000],)"
         R"("children":[)" +
         page + "]}]}";
}

std::string sceneOf(const std::string& tree) {
  return R"({"apps":[{"bundle":")" + std::string(kBundle) + R"(","tree":[)" +
         tree + "]}]}";
}

// Every node a child of the root: a long list, most of it below the window.
std::string flatScene(int nodes) {
  static const char* kTypes[] = {"staticText", "button", "image", "link"};
  std::string tree;
  for (int i = 0; i < nodes - 13; ++i) {
    tree += leaf(kTypes[i % 4], "Row " + std::to_string(i),
                 frame(8 + (i % 4) * 95, (i / 4) * 44.0, 90, 40));
    tree += ",";
  }
  return sceneOf(tree + interactiveSheet());
}

// Chains of 100 nested nodes, past the depth of 80 the screen's walks stop
// at, each ending in a button.
std::string deepScene(int nodes) {
  constexpr int kDepth = 100;
  std::string tree;
  const int chains = std::max(1, (nodes - 13) / kDepth);
  for (int c = 0; c < chains; ++c) {
    const std::string at = frame(0, c * 44.0, 390, 44);
    for (int d = 0; d < kDepth - 1; ++d) {
      tree += R"({"type":"other","label":"Level )" + std::to_string(d) +
              R"(","frame":)" + at + R"(,"children":[)";
    }
    tree += leaf("button", "Deep " + std::to_string(c), at);
    for (int d = 0; d < kDepth - 1; ++d) tree += "]}";
    tree += ",";
  }
  return sceneOf(tree + interactiveSheet());
}

// Sections of 84 nodes: a sheet holding a toolbar of two buttons over ten
// web views of seven texts and links each.
std::string webScene(int nodes) {
  std::string tree;
  const int sections = std::max(1, (nodes - 13) / 84);
  for (int s = 0; s < sections; ++s) {
    const double top = s * 900.0;
    tree += R"({"type":"sheet","frame":)" + frame(0, top, 390, 900) +
            R"(,"children":[{"type":"toolbar","frame":)" +
            frame(0, top, 390, 44) + R"(,"children":[)" +
            leaf("button", "Back", frame(8, top, 60, 44)) + "," +
            leaf("button", "Share", frame(320, top, 60, 44)) + "]}";
    for (int w = 0; w < 10; ++w) {
      const double y = top + 44 + w * 85;
      tree += R"(,{"type":"webView","frame":)" + frame(0, y, 390, 85) +
              R"(,"content":[390,400],"children":[)";
      for (int k = 0; k < 7; ++k) {
        if (k) tree += ",";
        tree += leaf(k % 2 ? "link" : "staticText",
                     "Item " + std::to_string(s) + "." + std::to_string(w) +
                         "." + std::to_string(k),
                     frame(16, k * 50.0, 358, 40));
      }
      tree += "]}";
    }
    tree += "]},";
  }
  return sceneOf(tree + interactiveSheet());
}

// ---------------------------------------------------------------- serving

// Counts the snapshots taken of whole apps, the ones a command's cost is
// measured against, and the time spent taking them.
class CountingPlatform : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::atomic<long> appSnapshots{0};
  std::atomic<long> snapshotNanoseconds{0};

  std::shared_ptr<Application> wrapApplication(
      std::shared_ptr<Application> target) override {
    if (!target) return nullptr;
    return std::make_shared<CountingApp>(std::move(target), *this);
  }

 private:
  class CountingApp : public ApplicationWrapper {
   public:
    CountingApp(std::shared_ptr<Application> target, CountingPlatform& counts)
        : ApplicationWrapper(std::move(target), counts), counts_(counts) {}
    Result<Snapshot> snapshot() override {
      ++counts_.appSnapshots;
      const auto start = std::chrono::steady_clock::now();
      Result<Snapshot> taken = ApplicationWrapper::snapshot();
      counts_.snapshotNanoseconds +=
          std::chrono::duration_cast<std::chrono::nanoseconds>(
              std::chrono::steady_clock::now() - start)
              .count();
      return taken;
    }

   private:
    CountingPlatform& counts_;
  };
};

// The runner serving a device on the virtual clock (so that its polls and
// drags cost only their work) through the counting wrapper.
class Server {
 public:
  explicit Server(const std::string& scene)
      : dir_(pelmot::bench::freshDirectory()), path_(dir_ + "/runner.sock") {
    device_ = std::move(
        SimDevice::fromJson(scene, ".", "bench", ClockMode::kVirtual).value());
    counting_ = std::make_unique<CountingPlatform>(*device_);
    const std::string path = path_;
    const pelmot::platform::Environment environment =
        [path](const std::string& name) -> std::optional<std::string> {
      if (name == "PELMOT_RUNNER_SOCKET") return path;
      return std::nullopt;
    };
    runner_ = std::make_shared<pelmot::runner::PelmotSystemRunner>(
        *counting_, environment, pelmot::runner::commandTable(environment));
    thread_ = std::thread([runner = runner_] { runner->testServe(); });
    while (!runner_->listened()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Server() {
    pelmot::bench::roundTrip(path_, "quit\n");
    thread_.join();
    for (int i = 0; i < 1000 && runner_.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner_.reset();
    counting_.reset();
    device_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  SimDevice& device() { return *device_; }
  long appSnapshots() const { return counting_->appSnapshots; }
  // Seconds spent in app snapshots so far.
  double inSnapshots() const {
    return static_cast<double>(counting_->snapshotNanoseconds) * 1e-9;
  }

  // One command; its reply, or empty when none came.
  std::string send(const std::string& line) {
    std::string reply;
    if (!pelmot::bench::roundTrip(path_, line + "\n", &reply)) return "";
    return reply;
  }

 private:
  std::string dir_;
  std::string path_;
  std::unique_ptr<SimDevice> device_;
  std::unique_ptr<CountingPlatform> counting_;
  std::shared_ptr<pelmot::runner::PelmotSystemRunner> runner_;
  std::thread thread_;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Timing {
  double seconds = 0;         // median per command
  double best = 0;            // the least of the commands' times
  double snapshotBest = 0;    // the least of the snapshots' times
  double own = 0;             // median per command, less its app snapshots
  double snapshot = 0;        // median per snapshot, taken in between
  double snapshotsTaken = 0;  // app snapshots per command
  bool ok = true;             // every reply said "ok": true
  std::string firstReply;
};

// `reps` pairs of one snapshot of the app and one command, back to back, so
// that a machine whose load swings slows both alike. A command's own work is
// its time less what its app snapshots cost: the time inside each (timed
// where it is taken, on the runner's thread) and the time to throw one
// away, as the snapshot beside it took.
Timing timeCommand(Server& server, const std::function<std::string(int)>& line,
                   int reps) {
  auto app = server.device().application(kBundle);
  std::vector<double> commands;
  std::vector<double> own;
  std::vector<double> snapshots;
  Timing timing;
  const long before = server.appSnapshots();
  for (int i = 0; i < reps; ++i) {
    Clock::time_point start = Clock::now();
    double made = 0;
    {
      auto snapshot = app->snapshot();
      made = secondsSince(start);
      if (!snapshot.ok()) timing.ok = false;
    }
    const double whole = secondsSince(start);
    snapshots.push_back(whole);
    const double inside = server.inSnapshots();
    const long taken = server.appSnapshots();
    start = Clock::now();
    const std::string reply = server.send(line(i));
    commands.push_back(secondsSince(start));
    own.push_back(commands.back() - (server.inSnapshots() - inside) -
                  static_cast<double>(server.appSnapshots() - taken) *
                      (whole - made));
    if (i == 0) timing.firstReply = reply.substr(0, 160);
    if (reply.find("\"ok\":true") == std::string::npos) timing.ok = false;
  }
  timing.seconds = median(commands);
  timing.best = *std::min_element(commands.begin(), commands.end());
  timing.snapshotBest = *std::min_element(snapshots.begin(), snapshots.end());
  timing.own = median(own);
  timing.snapshot = median(snapshots);
  timing.snapshotsTaken =
      static_cast<double>(server.appSnapshots() - before) / reps;
  return timing;
}

// ---------------------------------------------------------------- memory

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key));
  }
  return 0;
}

// Runs `measure` in a child process of its own, so that what one
// measurement leaves in the allocator does not flatter or burden the next,
// and gives the numbers it wrote.
std::vector<double> inChild(const std::function<std::vector<double>()>& run) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::vector<double> values = run();
    const ssize_t size = static_cast<ssize_t>(values.size() * sizeof(double));
    const bool written =
        ::write(fds[1], values.data(), static_cast<std::size_t>(size)) == size;
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::vector<double> values;
  double value;
  while (::read(fds[0], &value, sizeof value) == sizeof value) {
    values.push_back(value);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return values;
}

struct Memory {
  double bytesPerNode = 0;
  double residentMb = 0;  // the whole process, the screen loaded
  double peakMb = 0;      // the whole process's peak while it takes a snapshot
  double loadMs = 0;      // reading the scene's text into the device
};

std::function<std::string(int)> shapeNamed(const std::string& name);

// In a process of its own (`scale_bench --memory SHAPE NODES`), so that
// nothing freed earlier is there to be reused: loads the screen, takes one
// snapshot of it and prints the figures.
int measureMemory(const std::string& shape, int nodes) {
  std::string text = shapeNamed(shape)(nodes);
  const long before = statusKb("VmRSS:");
  const Clock::time_point start = Clock::now();
  auto device = SimDevice::fromJson(text, ".", "bench", ClockMode::kVirtual);
  const double loadMs = secondsSince(start) * 1e3;
  if (!device.ok()) return 1;
  std::string().swap(text);
  const long loaded = statusKb("VmRSS:");
  // The peak from here on: the load's own (the parser's) is not serving.
  std::ofstream("/proc/self/clear_refs") << "5";
  {
    auto snapshot = (*device)->application(kBundle)->snapshot();
    if (!snapshot.ok()) return 1;
  }
  const long peak = statusKb("VmHWM:");
  std::printf("%f %f %f %f\n",
              static_cast<double>(loaded - before) * 1024.0 / nodes,
              static_cast<double>(loaded) / 1024.0,
              static_cast<double>(peak) / 1024.0, loadMs);
  return 0;
}

Memory memoryOf(const std::string& shape, int nodes) {
  const std::string command = "/proc/" + std::to_string(::getpid()) +
                              "/exe --memory " + shape + " " +
                              std::to_string(nodes);
  Memory m;
  if (std::FILE* out = ::popen(command.c_str(), "r")) {
    if (std::fscanf(out, "%lf %lf %lf %lf", &m.bytesPerNode, &m.residentMb,
                    &m.peakMb, &m.loadMs) != 4) {
      m = Memory{};
    }
    ::pclose(out);
  }
  return m;
}

// ---------------------------------------------------------------- report

struct Command {
  const char* name;
  std::function<std::string(int)> line;
  bool needsAlert = false;
};

// The commands measured; empty: all of them.
std::vector<std::string> onlyCommands;

std::vector<Command> allCommands() {
  const std::string b = kBundle;
  const std::string w = kWindow;
  return {
      {"read", [b](int) { return "read " + b; }, true},
      {"tap", [](int) { return std::string("tap 0 OK"); }, true},
      {"read-sheet", [b](int) { return "read-sheet " + b; }},
      {"tap-sheet", [b](int) { return "tap-sheet " + b + " 0 Target"; }},
      {"read-app", [b, w](int) { return "read-app " + b + " " + w; }},
      {"tap-app",
       [b, w](int) { return "tap-app " + b + " " + w + " 0 Target"; }},
      {"swipe-app",
       [b, w](int i) {
         return "swipe-app " + b + " " + w + " 0 " + (i % 2 ? "-" : "") + "300";
       }},
      {"type-app",
       [b, w](int i) {
         return "type-app " + b + " " + w + " 0 Email word" + std::to_string(i);
       }},
  };
}

std::vector<Command> commands() {
  std::vector<Command> list = allCommands();
  if (onlyCommands.empty()) return list;
  std::erase_if(list, [](const Command& c) {
    return std::find(onlyCommands.begin(), onlyCommands.end(), c.name) ==
           onlyCommands.end();
  });
  return list;
}

constexpr char kAlert[] = R"({"type":"alert","identifier":"benchAlert",
  "label":"Allow?","frame":[50,300,290,200],"children":[
  {"type":"button","label":"OK","frame":[195,450,145,50]}]})";

int repsFor(int nodes) { return nodes <= 1000 ? 21 : nodes <= 10000 ? 11 : 9; }

void reportShape(const std::string& shape, const std::vector<int>& sizes) {
  const std::function<std::string(int)> make = shapeNamed(shape);
  std::printf("\n## %s\n\n", shape.c_str());
  std::printf("%-10s", "command");
  for (int n : sizes) std::printf(" | %7d: ms  x snap  snaps  own", n);
  if (sizes.size() >= 2) std::printf(" | growth");
  std::printf("\n");
  std::vector<std::vector<Timing>> table(commands().size());
  std::vector<double> snapshotMs;
  std::vector<double> snapshotBest;
  for (int n : sizes) {
    Server server(make(n));
    std::vector<double> snaps;
    double best = std::numeric_limits<double>::infinity();
    const auto list = commands();
    for (std::size_t c = 0; c < list.size(); ++c) {
      if (list[c].needsAlert) {
        (void)server.device().addNode(kSpringboard, "",
                                      nlohmann::json::parse(kAlert));
      }
      Timing t = timeCommand(server, list[c].line, repsFor(n));
      if (list[c].needsAlert) {
        (void)server.device().perform(kSpringboard, {{"remove", "benchAlert"}});
      }
      snaps.push_back(t.snapshot);
      best = std::min(best, t.snapshotBest);
      table[c].push_back(std::move(t));
    }
    snapshotMs.push_back(median(snaps) * 1e3);
    snapshotBest.push_back(best);
  }
  const auto list = commands();
  for (std::size_t c = 0; c < list.size(); ++c) {
    std::printf("%-10s", list[c].name);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      const Timing& t = table[c][s];
      const double snapshot = snapshotMs[s] / 1e3;
      const double own = t.own / snapshot;
      std::printf(" | %9.2f %7.2f %5.1f %5.2f%s", t.seconds * 1e3,
                  t.seconds / snapshot, t.snapshotsTaken, own,
                  t.ok ? " " : "!");
    }
    if (sizes.size() >= 2) {
      const Timing& small = table[c][sizes.size() - 2];
      const Timing& big = table[c][sizes.size() - 1];
      const double growth =
          std::log(big.best / small.best) /
          std::log(static_cast<double>(sizes.back()) / sizes[sizes.size() - 2]);
      std::printf(" | %5.2f", growth);
    }
    std::printf("\n");
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      if (!table[c][s].ok) {
        std::printf("    ! %d nodes: %s\n", sizes[s],
                    table[c][s].firstReply.c_str());
      }
    }
  }
  std::printf("%-10s", "snapshot");
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    std::printf(" | %9.2f %7s %5s %5s ", snapshotMs[s], "1.00", "", "");
  }
  if (sizes.size() >= 2) {
    std::printf(" | %5.2f",
                std::log(snapshotMs.back() / snapshotMs[sizes.size() - 2]) /
                    std::log(static_cast<double>(sizes.back()) /
                             sizes[sizes.size() - 2]));
  }
  std::printf(
      "\n\nmemory (the screen loaded; peak while one snapshot of it "
      "is taken) and the time to load the scene's text:\n");
  for (int n : sizes) {
    const Memory m = memoryOf(shape, n);
    std::printf(
        "  %7d nodes: %6.0f bytes per node, %6.1f MB resident, "
        "%6.1f MB peak, loaded in %7.1f ms\n",
        n, m.bytesPerNode, m.residentMb, m.peakMb, m.loadMs);
  }
}

// The shown sheet among 10,000: read-sheet beside read-app of the screen.
void reportManySheets() {
  std::string tree;
  for (int i = 0; i < 10000; ++i) {
    tree += R"({"type":"sheet","frame":)" + frame(0, i * 100.0, 390, 100) +
            R"(,"children":[)" +
            leaf("staticText", "Sheet " + std::to_string(i),
                 frame(10, i * 100.0, 200, 30)) +
            "," +
            leaf("button", "Not Now", frame(10, i * 100.0 + 40, 100, 44)) +
            "]},";
  }
  tree.pop_back();
  Server server(sceneOf(tree));
  const std::string b = kBundle;
  const Timing sheet = timeCommand(
      server, [&](int) { return "read-sheet " + b; }, 7);
  const Timing app = timeCommand(
      server, [&](int) { return "read-app " + b + " " + kWindow; }, 7);
  std::printf("\n## 10,000 sheets (30,001 nodes)\n\n");
  std::printf("read-sheet %.2f ms, read-app %.2f ms: %.2f read-apps%s\n",
              sheet.seconds * 1e3, app.seconds * 1e3,
              sheet.seconds / app.seconds, sheet.ok && app.ok ? "" : " !");
}

// A secret of 10,000 characters beside a plain text of the same length.
void reportSecret() {
  const std::string text(10000, 'k');
  auto timeField = [&](const char* type) {
    Server server(sceneOf(std::string(R"({"type":")") + type +
                          R"(","identifier":"f","value":")" + text +
                          R"(","frame":[20,100,350,44]})"));
    const std::string b = kBundle;
    return timeCommand(
        server, [&](int) { return "read-app " + b + " " + kWindow; }, 21);
  };
  const Timing secret = timeField("secureTextField");
  const Timing plain = timeField("textField");
  std::printf("\n## A field of 10,000 characters\n\n");
  std::printf("read-app: secret %.3f ms, plain %.3f ms: %.2fx%s\n",
              secret.seconds * 1e3, plain.seconds * 1e3,
              secret.seconds / plain.seconds,
              secret.ok && plain.ok ? "" : " !");
}

// 100,000 commands on a small screen: what the runner holds after them
// beyond what it held after the first 10,000.
void reportFlatMemory() {
  const std::vector<double> values = inChild([] {
    Server server(flatScene(200));
    (void)server.device().addNode(kSpringboard, "",
                                  nlohmann::json::parse(kAlert));
    const auto list = commands();
    long kbAfterWarmUp = 0;
    for (int i = 0; i < 110000; ++i) {
      if (i == 10000) kbAfterWarmUp = statusKb("VmRSS:");
      const Command& c = list[static_cast<std::size_t>(i) % list.size()];
      (void)server.send(c.line(i));
    }
    return std::vector<double>{static_cast<double>(kbAfterWarmUp),
                               static_cast<double>(statusKb("VmRSS:"))};
  });
  std::printf("\n## 100,000 commands (after 10,000 to warm up)\n\n");
  if (values.size() != 2) {
    std::printf("failed\n");
    return;
  }
  std::printf("resident %.1f MB -> %.1f MB: %+.2f MB\n", values[0] / 1024,
              values[1] / 1024, (values[1] - values[0]) / 1024);
}

std::function<std::string(int)> shapeNamed(const std::string& name) {
  if (name == "flat") return flatScene;
  if (name == "deep") return deepScene;
  return webScene;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--memory") {
    return measureMemory(args[1], std::atoi(args[2].c_str()));
  }
  bool quick = false;
  std::vector<std::string> shapes;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--command" && i + 1 < args.size()) {
      onlyCommands.push_back(args[++i]);
    } else if (arg == "flat" || arg == "deep" || arg == "web-heavy" ||
               arg == "sheets" || arg == "secret" || arg == "over-time") {
      shapes.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--quick] [--command NAME]... "
                   "[flat|deep|web-heavy|sheets|secret|over-time]...\n");
      return 2;
    }
  }
  if (shapes.empty()) {
    shapes = {"flat", "deep", "web-heavy", "sheets", "secret", "over-time"};
  }
  const std::vector<int> sizes = quick ? std::vector<int>{1000, 10000}
                                       : std::vector<int>{1000, 10000, 100000};
  std::printf(
      "Per command: median ms through the socket; x snap, that over a "
      "snapshot of the app taken beside it; snaps, the app snapshots it "
      "took; own, its time less what those snapshots cost (made and thrown "
      "away), in snapshots; growth, the "
      "exponent of its least time (of all its runs, the one least disturbed "
      "by other work on the machine) from the last size but one to the "
      "last. "
      "! marks a reply that was not ok.\n");
  for (const std::string& part : shapes) {
    if (part == "sheets") {
      reportManySheets();
    } else if (part == "secret") {
      reportSecret();
    } else if (part == "over-time") {
      reportFlatMemory();
    } else {
      reportShape(part, sizes);
    }
  }
  return 0;
}
