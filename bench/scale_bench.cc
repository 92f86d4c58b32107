// The simulated device at scale, measured as a host would: every command
// through the runner's socket on screens of 1,000, 10,000 and 100,000 nodes
// in three shapes, each with the targets in a modal sheet and on the
// screen itself, each beside a warm snapshot of the same app taken in the
// same run, with the growth from 10,000 to 100,000 nodes and the hit test
// of a tap; the device's memory per node, after serving and over 100,000
// commands, beside the floor of one walk at the memory's bandwidth; the
// shown sheet among 10,000 sheets; and a long secret beside a plain text of
// the same length.
//
// Usage: scale_bench [--quick] [--command NAME]... [PART...]: --quick
// measures 1,000 and 10,000 nodes only; --command measures only the
// commands named (for a profile of one); the parts are flat, deep,
// web-heavy (each also as NAME-open, without the modal sheet), sheets,
// secret and over-time, all of them by default.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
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

#include "platform/os/memory.h"
#include "platform/sim/device.h"
#include "platform/wrapper.h"
#include "tests/support/serving_harness.h"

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

// A label of real length: `head` and the number, then words up to 30 to 60
// bytes, so that few fit a string's own short buffer.
std::string label(const std::string& head, int i) {
  static const char kWords[] =
      " of the list, with a description that runs on for a while";
  std::string text = head + " " + std::to_string(i);
  const std::size_t length = 30 + static_cast<std::size_t>(i % 31);
  for (std::size_t k = 0; text.size() < length; ++k) {
    text += kWords[k % (sizeof kWords - 1)];
  }
  return text;
}

// Whether the targets of the app commands lie in a modal sheet over
// everything else, or on the screen itself as on most real screens.
bool modal = true;

// What every shape ends with, over everything else: a sheet (so the shown
// one, modal), or a plain group without one, with the button, field and
// page the app commands use. 12 nodes.
std::string interactiveSheet() {
  std::string page;
  for (int i = 0; i < 6; ++i) {
    if (i) page += ",";
    page += leaf("staticText", label("Page text", i),
                 frame(16, 40 + i * 400, 358, 40));
  }
  const std::string type = modal ? "sheet" : "other";
  return R"({"type":")" + type +
         R"(","identifier":"modal","frame":[0,0,390,844],)"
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
    tree += leaf(kTypes[i % 4], label("Row", i),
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
      tree += R"({"type":"other","label":")" + label("Level", d) +
              R"(","frame":)" + at + R"(,"children":[)";
    }
    tree += leaf("button", label("Deep", c), at);
    for (int d = 0; d < kDepth - 1; ++d) tree += "]}";
    tree += ",";
  }
  return sceneOf(tree + interactiveSheet());
}

// Sections of 84 nodes: a sheet (without the modal sheet, a plain group)
// holding a toolbar of two buttons over ten web views of seven texts and
// links each: a hundred pages and more before the one dragged.
std::string webScene(int nodes) {
  std::string tree;
  const int sections = std::max(1, (nodes - 13) / 84);
  const std::string type = modal ? "sheet" : "other";
  for (int s = 0; s < sections; ++s) {
    const double top = s * 900.0;
    tree += R"({"type":")" + type + R"(","frame":)" + frame(0, top, 390, 900) +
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
                     label("Item " + std::to_string(s) + "." +
                               std::to_string(w) + "." + std::to_string(k),
                           s * 70 + w * 7 + k),
                     frame(16, k * 50.0, 358, 40));
      }
      tree += "]}";
    }
    tree += "]},";
  }
  return sceneOf(tree + interactiveSheet());
}

// ---------------------------------------------------------------- serving

long nanosecondsBetween(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from)
      .count();
}

// What it costs to throw away a snapshot, which no wrapper sees the caller
// do: beside every app snapshot the runner takes, the wrapper takes a
// twin of it on the same thread and throws it away at once. The time the
// twins took, all of it, is none of the command's; the time to throw them
// away stands for that of the snapshots the command threw away.
struct Twins {
  std::atomic<long> nanoseconds{0};        // made and thrown away
  std::atomic<long> thrownNanoseconds{0};  // thrown away
};
Twins twins;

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
      using std::chrono::steady_clock;
      ++counts_.appSnapshots;
      // The twin first, so that no more than one snapshot is held at once
      // and the real one is made where the twin was, as the command's next
      // is made where its last was.
      const steady_clock::time_point before = steady_clock::now();
      steady_clock::time_point twinMade;
      {
        const Result<Snapshot> twin = ApplicationWrapper::snapshot();
        twinMade = steady_clock::now();
      }
      const steady_clock::time_point start = steady_clock::now();
      twins.nanoseconds += nanosecondsBetween(before, start);
      twins.thrownNanoseconds += nanosecondsBetween(twinMade, start);
      Result<Snapshot> taken = ApplicationWrapper::snapshot();
      counts_.snapshotNanoseconds +=
          nanosecondsBetween(start, steady_clock::now());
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
      : device_(std::move(
            SimDevice::fromJson(scene, ".", "bench", ClockMode::kVirtual)
                .value())),
        counting_(*device_),
        harness_(counting_) {}

  SimDevice& device() { return *device_; }
  long appSnapshots() const { return counting_.appSnapshots; }
  // Seconds spent in app snapshots so far.
  double inSnapshots() const {
    return static_cast<double>(counting_.snapshotNanoseconds) * 1e-9;
  }

  // One command; its reply, or empty when none came.
  std::string send(const std::string& line) {
    std::string reply;
    if (!pelmot::testing::replied(harness_.path(), line + "\n", &reply)) {
      return "";
    }
    return reply;
  }

 private:
  std::unique_ptr<SimDevice> device_;
  CountingPlatform counting_;
  pelmot::testing::ServingHarness harness_;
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
  double own = 0;             // median per command, less its app snapshots
  double snapshot = 0;        // median per warm snapshot, taken in between
  double snapshotsTaken = 0;  // app snapshots per command
  bool ok = true;             // every reply said what it must
  std::string firstReply;     // the first that did not, else the first
};

// A snapshot of the app made and thrown away: the seconds of the whole and
// of the making.
std::pair<double, double> timeSnapshot(Application& app, bool& ok) {
  const Clock::time_point start = Clock::now();
  double made = 0;
  {
    auto snapshot = app.snapshot();
    made = secondsSince(start);
    if (!snapshot.ok()) ok = false;
  }
  return {secondsSince(start), made};
}

// Longer than the runner takes to give back what a command on 100,000
// nodes freed, and shorter than a turn of its serving loop, after which it
// does so once more.
constexpr auto kSettleAfterCommand = std::chrono::milliseconds(40);

// `reps` warm pairs of one snapshot of the app and one command, back to
// back: a snapshot first to warm the caches, then the one timed, then the
// command. A command's time is its time through the socket less what the
// twins of its snapshots took (see Twins); its own work, that time less
// what its app snapshots cost, made (timed inside each, on the runner's
// thread) and thrown away (as their twins were), counted in those
// snapshots, or in the median snapshot of the pairs when it took none; the
// median of the pairs. Counted in the snapshot of the pair instead, made
// on another thread, eleven of a swipe's snapshots took from 0.5 to 1.1 of
// as many of those, and its own work came out from -2 to +4 snapshots. A
// reply that lacks `expect` (every text of it) marks the figure.
Timing timeCommand(Server& server, const std::function<std::string(int)>& line,
                   const std::vector<std::string>& expect, int reps) {
  auto app = server.device().application(kBundle);
  std::vector<double> commands;
  std::vector<double> snapshots;
  std::vector<double> own;
  Timing timing;
  long takenByCommands = 0;
  for (int i = 0; i < reps; ++i) {
    // The runner gives its freed memory back once a command is answered,
    // holding the allocator meanwhile: a snapshot taken then would wait
    // for it.
    std::this_thread::sleep_for(kSettleAfterCommand);
    (void)timeSnapshot(*app, timing.ok);
    snapshots.push_back(timeSnapshot(*app, timing.ok).first);
    const double inside = server.inSnapshots();
    const long taken = server.appSnapshots();
    const long twinsBefore = twins.nanoseconds;
    const long thrownBefore = twins.thrownNanoseconds;
    const Clock::time_point start = Clock::now();
    const std::string reply = server.send(line(i));
    const double through = secondsSince(start);
    const long its = server.appSnapshots() - taken;
    takenByCommands += its;
    const double seconds =
        through - static_cast<double>(twins.nanoseconds - twinsBefore) * 1e-9;
    const double inIts =
        server.inSnapshots() - inside +
        static_cast<double>(twins.thrownNanoseconds - thrownBefore) * 1e-9;
    commands.push_back(seconds);
    own.push_back((seconds - inIts) / (its > 0
                                           ? inIts / static_cast<double>(its)
                                           : snapshots.back()));
    const bool good =
        std::all_of(expect.begin(), expect.end(), [&](const std::string& e) {
          return reply.find(e) != std::string::npos;
        });
    if ((i == 0 && timing.ok) || (!good && timing.ok)) {
      timing.firstReply = reply.substr(0, 200);
    }
    if (!good) timing.ok = false;
  }
  timing.seconds = median(commands);
  timing.best = *std::min_element(commands.begin(), commands.end());
  timing.own = median(own);
  timing.snapshot = median(snapshots);
  timing.snapshotsTaken = static_cast<double>(takenByCommands) / reps;
  return timing;
}

// A tap made on the device itself at the middle of the target button, over
// a warm snapshot beside it, median of `reps` pairs: the hit test alone.
double hitTestInSnapshots(Server& server, int reps) {
  auto app = server.device().application(kBundle);
  auto at = app->coordinateWithNormalizedOffset(pelmot::platform::Vector{0, 0})
                ->coordinateWithOffset(pelmot::platform::Vector{80, 82});
  std::vector<double> ratios;
  bool ok = true;
  for (int i = 0; i < reps; ++i) {
    (void)timeSnapshot(*app, ok);
    const double whole = timeSnapshot(*app, ok).first;
    const Clock::time_point start = Clock::now();
    at->tap();
    ratios.push_back(secondsSince(start) / whole);
  }
  return ok ? median(ratios) : -1;
}

// What one core reads from memory, GB per second: the best of a few sums
// over a buffer far larger than any cache. A walk of a snapshot of B bytes
// takes at least B over this.
double readBandwidthGbS() {
  std::vector<std::uint64_t> buffer(std::size_t{64} << 20, 1);  // 512 MB
  double best = 0;
  std::uint64_t sum = 0;
  for (int run = 0; run < 5; ++run) {
    const Clock::time_point start = Clock::now();
    for (std::uint64_t word : buffer) sum += word;
    best = std::max(best, static_cast<double>(buffer.size() * 8) /
                              secondsSince(start) / 1e9);
  }
  if (sum == 42) std::printf(" ");  // keeps the sums
  return best;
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
  double servedMb = 0;    // the whole process, after serving the app commands
};

std::function<std::string(int)> shapeNamed(const std::string& name);

// In a process of its own (`scale_bench --memory SHAPE NODES`), so that
// nothing freed earlier is there to be reused: loads the screen, takes one
// snapshot of it and prints the figures. Bytes per node count from before
// the scene's text is made, so what the device keeps of the text counts.
int measureMemory(const std::string& shape, int nodes) {
  const long before = statusKb("VmRSS:");
  std::string text = shapeNamed(shape)(nodes);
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

int measureServed(const std::string& shape, int nodes);

Memory memoryOf(const std::string& shape, int nodes) {
  const std::string program = "/proc/" + std::to_string(::getpid()) + "/exe ";
  const std::string args = " " + shape + " " + std::to_string(nodes);
  Memory m;
  if (std::FILE* out = ::popen((program + "--memory" + args).c_str(), "r")) {
    if (std::fscanf(out, "%lf %lf %lf %lf", &m.bytesPerNode, &m.residentMb,
                    &m.peakMb, &m.loadMs) != 4) {
      m = Memory{};
    }
    ::pclose(out);
  }
  if (std::FILE* out = ::popen((program + "--served" + args).c_str(), "r")) {
    if (std::fscanf(out, "%lf", &m.servedMb) != 1) m.servedMb = -1;
    ::pclose(out);
  }
  return m;
}

// ---------------------------------------------------------------- report

struct Command {
  const char* name;
  std::function<std::string(int)> line;
  bool needsAlert = false;
  bool needsSheet = false;
  // What every reply must hold.
  std::vector<std::string> expect = {"\"ok\":true"};
};

// The commands measured; empty: all of them.
std::vector<std::string> onlyCommands;

// The page in the window is 300 high: a quarter is 75, so 300 points take
// four drags, each of which moves the page (it has 2,700 to go either way
// from where the swipes leave it).
const std::vector<std::string> kSwipeMoves = {"\"ok\":true", "\"moved\":true",
                                              "\"drags\":4,"};

std::vector<Command> allCommands() {
  const std::string b = kBundle;
  const std::string w = kWindow;
  return {
      {"read", [b](int) { return "read " + b; }, true},
      {"tap", [](int) { return std::string("tap 0 OK"); }, true},
      {"read-sheet", [b](int) { return "read-sheet " + b; }, false, true},
      {"tap-sheet", [b](int) { return "tap-sheet " + b + " 0 Target"; }, false,
       true},
      {"read-app", [b, w](int) { return "read-app " + b + " " + w; }},
      {"tap-app",
       [b, w](int) { return "tap-app " + b + " " + w + " 0 Target"; }},
      {"swipe-app",
       [b, w](int i) {
         return "swipe-app " + b + " " + w + " 0 " + (i % 2 ? "-" : "") + "300";
       },
       false, false, kSwipeMoves},
      {"type-app",
       [b, w](int i) {
         return "type-app " + b + " " + w + " 0 Email word" + std::to_string(i);
       }},
  };
}

std::vector<Command> commands() {
  std::vector<Command> list = allCommands();
  std::erase_if(list, [](const Command& c) {
    if (c.needsSheet && !modal) return true;
    return !onlyCommands.empty() &&
           std::find(onlyCommands.begin(), onlyCommands.end(), c.name) ==
               onlyCommands.end();
  });
  return list;
}

// In a process of its own (`scale_bench --served SHAPE NODES`): the runner
// serving the screen answers each app command once, then is left idle for
// a turn of its loop; prints what the whole process then holds, in MB, or -1
// when a reply was not ok.
int measureServed(const std::string& shape, int nodes) {
  // As the runner program keeps its memory.
  pelmot::platform::os::keepFewMemoryPools();
  double held = -1;
  {
    Server server(shapeNamed(shape)(nodes));
    bool ok = true;
    for (const Command& c : allCommands()) {
      if (c.needsAlert || c.needsSheet) continue;
      ok =
          server.send(c.line(0)).find("\"ok\":true") != std::string::npos && ok;
    }
    // Longer than a turn of the serving loop without work.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    if (ok) held = static_cast<double>(statusKb("VmRSS:")) / 1024.0;
  }
  std::printf("%f\n", held);
  return 0;
}

constexpr char kAlert[] = R"({"type":"alert","identifier":"benchAlert",
  "label":"Allow?","frame":[50,300,290,200],"children":[
  {"type":"button","label":"OK","frame":[195,450,145,50]}]})";

int repsFor(int nodes) { return nodes <= 1000 ? 21 : nodes <= 10000 ? 11 : 9; }

// One warm read of memory at the bandwidth one core gets.
double bandwidthGbS = 0;

void printRow(const char* name, const std::vector<Timing>& row,
              const std::vector<int>& sizes) {
  std::printf("%-10s", name);
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    const Timing& t = row[s];
    std::printf(" | %9.2f %7.2f %5.1f %5.2f%s", t.seconds * 1e3,
                t.seconds / t.snapshot, t.snapshotsTaken, t.own,
                t.ok ? " " : "!");
  }
  if (sizes.size() >= 2) {
    const Timing& small = row[sizes.size() - 2];
    const Timing& big = row[sizes.size() - 1];
    const double growth =
        std::log(big.best / small.best) /
        std::log(static_cast<double>(sizes.back()) / sizes[sizes.size() - 2]);
    std::printf(" | %5.2f", growth);
  }
  std::printf("\n");
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    if (!row[s].ok) {
      std::printf("    ! %d nodes: %s\n", sizes[s], row[s].firstReply.c_str());
    }
  }
}

void reportShape(const std::string& shape, const std::vector<int>& sizes) {
  const std::function<std::string(int)> make = shapeNamed(shape);
  std::printf("\n## %s\n\n", shape.c_str());
  std::printf("%-10s", "command");
  for (int n : sizes) std::printf(" | %7d: ms  x snap  snaps  own", n);
  if (sizes.size() >= 2) std::printf(" | growth");
  std::printf("\n");
  const auto list = commands();
  std::vector<std::vector<Timing>> table(list.size());
  std::vector<double> snapshotMs;
  std::vector<double> hits;
  for (int n : sizes) {
    Server server(make(n));
    std::vector<double> snaps;
    for (std::size_t c = 0; c < list.size(); ++c) {
      if (list[c].needsAlert) {
        (void)server.device().addNode(kSpringboard, "",
                                      nlohmann::json::parse(kAlert));
      }
      Timing t = timeCommand(server, list[c].line, list[c].expect, repsFor(n));
      if (list[c].needsAlert) {
        (void)server.device().perform(kSpringboard, {{"remove", "benchAlert"}});
      }
      snaps.push_back(t.snapshot);
      table[c].push_back(std::move(t));
    }
    snapshotMs.push_back(median(snaps) * 1e3);
    hits.push_back(hitTestInSnapshots(server, repsFor(n)));
  }
  for (std::size_t c = 0; c < list.size(); ++c) {
    printRow(list[c].name, table[c], sizes);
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
  std::printf("\n%-10s", "hit test");
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    std::printf(" | %9s %7.3f %5s %5s ", "", hits[s], "", "");
  }
  std::printf(
      "\n\nmemory (the screen loaded; peak while one snapshot of it "
      "is taken; after serving each app command once), the time to load the "
      "scene's text, and the floor of one walk of a snapshot (its bytes read "
      "at %.1f GB/s):\n",
      bandwidthGbS);
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    const int n = sizes[s];
    const Memory m = memoryOf(shape, n);
    const double walkMs = (m.peakMb - m.residentMb) * 1.048576e-3 /
                          std::max(bandwidthGbS, 1e-9) * 1e3;
    std::printf(
        "  %7d nodes: %6.0f bytes per node, %6.1f MB resident, "
        "%6.1f MB peak, %6.1f MB served, loaded in %7.1f ms; "
        "floor %.2f ms = %.2f snapshots\n",
        n, m.bytesPerNode, m.residentMb, m.peakMb, m.servedMb, m.loadMs, walkMs,
        walkMs / std::max(snapshotMs[s], 1e-9));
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
      server, [&](int) { return "read-sheet " + b; }, {"\"ok\":true"}, 7);
  const Timing app = timeCommand(
      server, [&](int) { return "read-app " + b + " " + kWindow; },
      {"\"ok\":true"}, 7);
  std::printf("\n## 10,000 sheets (30,001 nodes)\n\n");
  std::printf("read-sheet %.2f ms, read-app %.2f ms: %.2f read-apps%s\n",
              sheet.seconds * 1e3, app.seconds * 1e3,
              sheet.seconds / app.seconds, sheet.ok && app.ok ? "" : " !");
}

// A secret of 10,000 characters beside a plain text of the same length.
void reportSecret() {
  // Not ASCII, so that counting its characters takes no fast path.
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "\u00e9";
  auto timeField = [&](const char* type) {
    Server server(sceneOf(std::string(R"({"type":")") + type +
                          R"(","identifier":"f","value":")" + text +
                          R"(","frame":[20,100,350,44]})"));
    const std::string b = kBundle;
    return timeCommand(
        server, [&](int) { return "read-app " + b + " " + kWindow; },
        {"\"ok\":true"}, 21);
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

// "flat", "deep", "web-heavy", each also with "-open": the same screen
// without the modal sheet, its targets on the screen itself.
std::function<std::string(int)> shapeNamed(const std::string& name) {
  constexpr std::string_view kOpen = "-open";
  modal = !name.ends_with(kOpen);
  const std::string base = modal ? name : name.substr(0, name.size() - 5);
  if (base == "flat") return flatScene;
  if (base == "deep") return deepScene;
  return webScene;
}

bool isShape(const std::string& name) {
  for (const char* base : {"flat", "deep", "web-heavy"}) {
    if (name == base || name == std::string(base) + "-open") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--memory") {
    return measureMemory(args[1], std::atoi(args[2].c_str()));
  }
  if (args.size() == 3 && args[0] == "--served") {
    return measureServed(args[1], std::atoi(args[2].c_str()));
  }
  bool quick = false;
  std::vector<std::string> shapes;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--command" && i + 1 < args.size()) {
      onlyCommands.push_back(args[++i]);
    } else if (isShape(arg) || arg == "sheets" || arg == "secret" ||
               arg == "over-time") {
      shapes.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: scale_bench [--quick] [--command NAME]... "
                   "[flat|deep|web-heavy[-open]|sheets|secret|over-time]...\n");
      return 2;
    }
  }
  if (shapes.empty()) {
    shapes = {"flat",           "flat-open", "deep",   "deep-open", "web-heavy",
              "web-heavy-open", "sheets",    "secret", "over-time"};
  }
  const std::vector<int> sizes = quick ? std::vector<int>{1000, 10000}
                                       : std::vector<int>{1000, 10000, 100000};
  bandwidthGbS = readBandwidthGbS();
  std::printf(
      "Per command: median ms through the socket; x snap, that over a "
      "snapshot of the app taken beside it; snaps, the app snapshots it "
      "took (ms leaves out what the twin taken beside each to time its "
      "throwing away took); own, its time less what those snapshots cost "
      "(made and thrown away, timed on the runner's thread), in those "
      "snapshots (in the pairs' snapshot without any), median of the "
      "pairs; "
      "hit test, a tap on the device at the target over a warm snapshot; "
      "growth, the "
      "exponent of its least time (of all its runs, the one least disturbed "
      "by other work on the machine) from the last size but one to the "
      "last. "
      "! marks a reply that lacked what it must say (a swipe: moved, in "
      "four drags). A walk that reads a whole snapshot costs at least the "
      "floor given under each shape.\n");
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
