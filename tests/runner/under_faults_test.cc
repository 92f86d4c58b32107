// The runner under faults, as a property: thousands of random schedules,
// over random small scenes, each met by a random run of commands through
// the socket. Whatever the faults do, every reply is one JSON object with
// "ok" and "ms" ("error" when it failed), typed text never reaches a reply,
// a mark, the event log or the record, and the runner keeps serving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command/protocol.h"
#include "platform/sim/device.h"
#include "platform/sim/fault_device.h"
#include "platform/sim/faults.h"
#include "platform/text.h"
#include "tests/support/sanitizers.h"
#include "tests/support/serving_harness.h"
#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

using command::Reply;
using nlohmann::json;
using platform::sim::ChaosSource;
using platform::sim::ClockMode;
using platform::sim::FaultDevice;
using platform::sim::FaultSchedule;
using platform::sim::FaultSource;
using platform::sim::SimDevice;
using Random = std::mt19937_64;

// Schedules per build: thousands, fewer where sanitizers slow every call
// (ThreadSanitizer most: it looks at every handoff of every command).
#if defined(PELMOT_THREAD_SANITIZER)
constexpr int kSchedules = 200;
#elif defined(PELMOT_ADDRESS_SANITIZER)
constexpr int kSchedules = 500;
#else
// At 3 to 8 commands a schedule, 2000 schedules send 6000 to 16000 commands, plus one closing ping
// each.
constexpr int kSchedules = 2000;
#endif
// Fixed, so a failing schedule comes up again at the same index when the same build is run again.
// No draw depends on a reply, so what the runner answers can't shift the later scenes, rules or
// lines.
constexpr std::uint64_t kSeed = 20261223;

// The screen size is also spelled out as text in window(), so the two must change together.
constexpr double kWidth = 390;
constexpr double kHeight = 844;
// Exactly two entries: scene() finds the other app as kBundles[1 - a]. When a scene has one app it
// is the first, and the second bundle then names an app that isn't there.
const std::vector<std::string> kBundles = {"com.example.a", "com.example.b"};
const std::vector<std::string> kLabels = {"OK",   "Save",  "Email",  "Next",
                                          "Done", "Close", "Not Now"};

// Both ends are included, and low must not exceed high.
int between(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
double real(Random& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}
bool chance(Random& random, double p) { return real(random, 0, 1) < p; }
// `from` must not be empty, as the upper bound would then be -1, below the lower one. The result
// refers into `from`, so it lasts only as long as that vector. An entry listed twice is drawn
// twice as often.
template <typename T>
const T& pick(Random& random, const std::vector<T>& from) {
  return from[static_cast<std::size_t>(
      between(random, 0, static_cast<int>(from.size()) - 1))];
}

// x stops at 300, so at least 90 is left for the width and its range of 20 to kWidth - x stays
// valid; no frame passes the right edge. The bottom is looser: y = 780 with a height of 80 ends at
// 860, past the 844 of the screen.
json frame(Random& random) {
  const double x = real(random, 0, 300);
  const double y = real(random, 40, 780);
  return {x, y, real(random, 20, kWidth - x), real(random, 20, 80)};
}

// `other` is the bundle a state action names. In a scene of one app that bundle is absent, so a
// tap can act on an app the scene doesn't have.
json button(Random& random, const std::string& other) {
  json node = {{"type", "button"},
               {"label", pick(random, kLabels)},
               {"frame", frame(random)}};
  switch (between(random, 0, 4)) {
    case 0:
      // The extra braces make on_tap a list holding one action object, not the object itself.
      node["on_tap"] = {{{"dismiss", true}}};
      break;
    case 1:
      node["on_tap"] = {{{"state", other}, {"to", between(random, 1, 4)}}};
      break;
    case 2:
      node["on_tap"] = {
          {{"show", ChaosSource::sheetNode({0, 0, kWidth, kHeight})}}};
      break;
    case 3:
      // The identifier and the target of "set" are the same fixed name. Several buttons of one app
      // can draw this case, so the identifier may repeat within a tree.
      node["identifier"] = "b";
      node["on_tap"] = {{{"set", "b"}, {"label", pick(random, kLabels)}}};
      break;
    // One button in five has no on_tap at all.
    default:
      break;
  }
  return node;
}

json field(Random& random) {
  // textField is listed twice to make it two draws in five.
  static const std::vector<std::string> types = {
      "textField", "textField", "secureTextField", "searchField", "textView"};
  json node = {{"type", pick(random, types)},
               {"placeholder", pick(random, kLabels)},
               {"frame", frame(random)}};
  if (chance(random, 0.3)) node["value"] = "old text";
  if (chance(random, 0.3)) node["focus_delay"] = real(random, 0, 5);
  if (chance(random, 0.1)) node["refuses_focus"] = true;
  if (chance(random, 0.2)) node["select_all"] = false;
  if (chance(random, 0.2)) node["rejects_text"] = true;
  // At most 8, while a secret has 14 characters, so a field with a limit can't hold the whole of
  // it. This is one reason the leak check looks for parts.
  if (chance(random, 0.2)) node["max_length"] = between(random, 0, 8);
  return node;
}

json webView(Random& random) {
  json children = json::array();
  for (int i = between(random, 1, 4); i > 0; --i) {
    children.push_back(
        {{"type", chance(random, 0.5) ? "link" : "staticText"},
         {"label", pick(random, kLabels)},
         {"frame", {real(random, 0, 300), real(random, 0, 1500), 60, 30}}});
  }
  // The content height and the children's y are drawn apart, so a child may sit at y = 1400 in
  // content only 100 high, and the content may be shorter or taller than the view's own frame.
  return {{"type", "webView"},
          {"label", "Page"},
          {"frame", {0, real(random, 40, 300), kWidth, real(random, 100, 500)}},
          {"content", {kWidth, real(random, 100, 3000)}},
          {"children", children}};
}

// A small scene: a home screen that may show an alert, and one or two apps
// of a few buttons, fields, texts and pages, each with its own switches.
json scene(Random& random) {
  // The home screen is in every scene, as the first of the apps. The test counts on it being there
  // when it takes one off the size of "apps".
  json springboard = {{"bundle", "com.apple.springboard"},
                      {"tree", json::array()}};
  if (chance(random, 0.3)) {
    springboard["tree"].push_back(
        ChaosSource::alertNode({0, 0, kWidth, kHeight}));
  }
  json apps = json::array({springboard});
  const int count = between(random, 1, 2);
  for (int a = 0; a < count; ++a) {
    // Indexing by `a` rather than picking at random keeps the two bundles of a scene distinct.
    json app = {{"bundle", kBundles[static_cast<std::size_t>(a)]},
                {"state", chance(random, 0.8) ? 4 : between(random, 1, 3)},
                {"tree", json::array()}};
    for (int i = between(random, 1, 6); i > 0; --i) {
      switch (between(random, 0, 4)) {
        case 0:
        case 1:
          // Two cases of five lead here, so buttons are the most common node.
          app["tree"].push_back(button(random, kBundles[1 - a]));
          break;
        case 2:
          app["tree"].push_back(field(random));
          break;
        case 3:
          app["tree"].push_back({{"type", "staticText"},
                                 {"label", pick(random, kLabels)},
                                 {"frame", frame(random)}});
          break;
        default:
          app["tree"].push_back(webView(random));
      }
    }
    if (chance(random, 0.3)) {
      app["keyboard"] = {{"ignores_done", chance(random, 0.3)},
                         {"drops_accessory", chance(random, 0.3)},
                         {"accessory", chance(random, 0.8)},
                         {"show_delay", real(random, 0, 3)}};
    }
    if (chance(random, 0.1)) app["snapshot_delay"] = real(random, 0, 2);
    if (chance(random, 0.1)) app["snapshot_fails"] = between(random, 1, 3);
    apps.push_back(app);
  }
  return {{"screen", {kWidth, kHeight}}, {"apps", apps}};
}

// A schedule of a few rules of any kind.
json rules(Random& random, int apps) {
  static const std::vector<std::string> calls = {"snapshot", "tap",  "drag",
                                                 "key",      "text", "state"};
  json out = json::array();
  for (int i = between(random, 0, 4); i > 0; --i) {
    const std::string on = pick(random, calls);
    json rule = {{"on", on}};
    if (chance(random, 0.4)) {
      // Drawing from the first `apps` bundles names only apps in the scene, so `apps` must be at
      // least 1. A rule without "app" names none.
      rule["app"] = chance(random, 0.3) ? std::string("com.apple.springboard")
                                        : kBundles[static_cast<std::size_t>(
                                              between(random, 0, apps - 1))];
    }
    // When the rule applies: at a numbered call, at every so many calls, within a span of time,
    // or, in the last case, with no such key.
    switch (between(random, 0, 3)) {
      case 0:
        rule["call"] = between(random, 1, 6);
        break;
      case 1:
        rule["every"] = between(random, 1, 4);
        break;
      case 2:
        rule["from"] = real(random, 0, 20);
        // At least 1 is added, so the span is never empty or reversed: a "from" of 20 ends between
        // 21 and 80.
        rule["until"] = rule["from"].get<double>() + real(random, 1, 60);
        break;
      default:
        break;
    }
    // The kinds offered depend on the call: "fail" is left out for "state", "lose" goes only with
    // the four input calls and "keep" only with "text". The test asserts that every schedule
    // parses, so a new kind must be offered only where the parser takes it.
    std::vector<std::string> kinds = {"delay", "unfocus", "show", "state"};
    if (on != "state") kinds.push_back("fail");
    if (on == "tap" || on == "drag" || on == "key" || on == "text") {
      kinds.push_back("lose");
    }
    if (on == "text") kinds.push_back("keep");
    const std::string kind = pick(random, kinds);
    if (kind == "fail") {
      // Both forms of "fail" are covered: a bare true and a message.
      rule["fail"] = chance(random, 0.5) ? json(true) : json("Injected fault");
    } else if (kind == "delay") {
      rule["delay"] = real(random, 0, 8);
    } else if (kind == "keep") {
      rule["keep"] = between(random, 0, 10);
    } else if (kind == "show") {
      rule["show"] = chance(random, 0.5)
                         ? ChaosSource::alertNode({0, 0, kWidth, kHeight})
                         : ChaosSource::sheetNode({0, 0, kWidth, kHeight});
    } else if (kind == "state") {
      rule["state"] = between(random, 1, 4);
    } else {
      // Reached by "unfocus" and "lose", the two kinds that are plain switches named by their own
      // key.
      rule[kind] = true;
    }
    out.push_back(rule);
  }
  return out;
}

// Command words are split by spaces, so a label such as "Not Now" must be encoded to stay one
// word.
std::string encoded(const std::string& text) {
  return platform::addingPercentEncoding(text);
}

// Mostly the whole screen; otherwise four numbers drawn apart, which may run off it: an x of 200
// with a width of 390 ends at 590.
std::string window(Random& random) {
  if (chance(random, 0.7)) return "0,0,390,844";
  return std::to_string(between(random, 0, 200)) + "," +
         std::to_string(between(random, 0, 400)) + "," +
         std::to_string(between(random, 1, 390)) + "," +
         std::to_string(between(random, 1, 844));
}

// The labels and placeholders of a scene's nodes, by app, so that most
// commands name something that is there.
std::map<std::string, std::vector<std::string>> labelsOf(const json& scene) {
  std::map<std::string, std::vector<std::string>> out;
  // A lambda can't call itself by name, so it is handed itself as `self` to walk the children. The
  // node is const, where reading a missing key with [] is undefined, hence the contains() checks
  // first.
  auto visit = [&](auto& self, const std::string& app,
                   const json& node) -> void {
    for (const char* key : {"label", "placeholder"}) {
      // Repeats are kept, so a label used by several nodes is drawn more often. Only the tree and
      // its children are walked; a sheet inside an on_tap action is not listed.
      if (node.contains(key)) out[app].push_back(node[key]);
    }
    if (node.contains("children")) {
      for (const auto& child : node["children"]) self(self, app, child);
    }
  };
  for (const auto& app : scene["apps"]) {
    for (const auto& node : app["tree"]) visit(visit, app["bundle"], node);
  }
  return out;
}

// One command line of any kind; `secret` is the text a type-app types.
std::string commandLine(
    Random& random, const std::string& secret,
    const std::map<std::string, std::vector<std::string>>& labels) {
  // One bundle in ten is in no scene, so commands to an unknown app are covered too.
  const std::string bundle =
      chance(random, 0.9) ? pick(random, kBundles) : "com.example.none";
  const std::string n = std::to_string(between(random, -1, 2));
  auto there = labels.find(bundle);
  // One time in five, or when the app has no labels listed, the label comes from the general list
  // and may match nothing on screen.
  const std::string label = encoded(
      there != labels.end() && !there->second.empty() && chance(random, 0.8)
          ? pick(random, there->second)
          : pick(random, kLabels));
  switch (between(random, 0, 11)) {
    case 0:
      return "ping";
    case 1:
      return chance(random, 0.5) ? "read" : "read " + bundle;
    case 2:
      return "tap " + n + " " + label;
    case 3:
      return "read-sheet " + bundle;
    case 4:
      return "tap-sheet " + bundle + " " + n + " " + label;
    case 5:
      return "read-app " + bundle + " " + window(random);
    case 6:
      return "tap-app " + bundle + " " + window(random) + " " + n + " " +
             label + (chance(random, 0.5) ? " 195,400" : "");
    case 7:
      return "swipe-app " + bundle + " " + window(random) + " " +
             std::to_string(between(random, -200, 200)) + " " +
             std::to_string(between(random, -3000, 3000));
    case 8:
    case 9:
      return "type-app " + bundle + " " + window(random) + " " + n + " " +
             label + " " + encoded(secret);
    case 10:
      return "type-app " + bundle + " " + window(random) + " 0 " + label;
    // Lines that don't fit the protocol: an unknown word, and a tap-app that stops after its
    // bundle.
    default:
      return chance(random, 0.5) ? "frobnicate now" : "tap-app " + bundle;
  }
}

// The time limit of a command line's word, in seconds (0: answered at once).
double limitOf(const std::string& line) {
  // With no space, find() gives npos and substr() takes the whole line, so "ping" is looked up as
  // it is. An unknown word has no row and gets 0, which the test's slack turns into at most 100
  // ms.
  const command::CommandRow* row =
      command::protocolRow(line.substr(0, line.find(' ')));
  return row != nullptr ? row->limit : 0;
}

// One command line and what came back for it; empty when nothing did.
std::string roundTrip(const std::string& path, const std::string& line) {
  // The 60 seconds bound the wait for a runner that has stopped answering. A failed round trip and
  // an empty answer both come back as "", which the caller rejects.
  platform::Result<std::string> got = testing::roundTrip(
      path, line + "\n", /*halfClose=*/true, std::chrono::seconds(60));
  return got.ok() ? *got : "";
}

// Whether any run of 5 or more characters of `secret` is in `text`: a part
// of a password is as much a leak as the whole.
bool holdsPartOf(const std::string& text, const std::string& secret) {
  // Adding to `at` rather than subtracting from the size keeps the unsigned arithmetic from
  // wrapping when the secret is shorter than 5. For 14 characters, `at` runs from 0 to 9.
  for (std::size_t at = 0; at + 5 <= secret.size(); ++at) {
    if (text.find(secret.substr(at, 5)) != std::string::npos) return true;
  }
  return false;
}

// A reply with the values of fields taken out: read-app shows what a field
// holds, which is the typed text once it has been typed.
json withoutFieldValues(json reply) {
  // Works on its own copy, so the caller's reply stays whole. Only "value" of elements of type
  // "field" goes; the secret in a label, an error or any other element is still found.
  if (reply.contains("elements") && reply["elements"].is_array()) {
    for (auto& element : reply["elements"]) {
      if (element.value("type", "") == "field") element.erase("value");
    }
  }
  return reply;
}

std::string randomSecret(Random& random) {
  // Letters and digits only: JSON writes them without escapes, so a search in dumped text sees the
  // secret just as it was typed.
  static const char kLetters[] =
      "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string secret = "Zx";
  for (int i = 0; i < 12; ++i) {
    // sizeof counts the closing NUL and between() includes its upper end, so the last index is
    // sizeof - 2: 54 for these 55 characters.
    secret += kLetters[between(random, 0, sizeof kLetters - 2)];
  }
  return secret;
}

// One device, fault layer and server live through all the schedules; only the scene and the fault
// sources change, so damage left by one schedule would show in a later one.
class UnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    log_ = temp_.path() + "/events.log";
    auto device = SimDevice::fromJson(R"({"apps": []})", ".", "<start>",
                                      ClockMode::kVirtual);
    ASSERT_OK(device);
    device_ = std::move(device.value());
    ASSERT_OK(device_->openEventLog(log_));
    // Starts with no fault sources, so the harness comes up undisturbed; the test installs them
    // with setSources().
    faulty_ = std::make_unique<FaultDevice>(
        *device_, std::vector<std::shared_ptr<FaultSource>>{});
    harness_ = std::make_unique<testing::ServingHarness>(*faulty_);
    ASSERT_TRUE(harness_->serving());
  }

  // What the event log holds past its first `from` bytes.
  std::string logSince(std::size_t from) const {
    // Binary, so that the offset and the size of the returned text both count the file's own
    // bytes. Opened anew on each call to see what was appended since.
    std::ifstream in(log_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Members are destroyed in reverse order: the server goes first, then the fault layer it was
  // given, then the device under that, and the directory of the log last. Keep this order.
  testing::TempDir temp_{"pelmot-faults"};
  std::string log_;
  std::unique_ptr<SimDevice> device_;
  std::unique_ptr<FaultDevice> faulty_;
  std::unique_ptr<testing::ServingHarness> harness_;
};

TEST_F(UnderFaults, EveryReplyIsWholeAndNoTypedTextLeaks) {
  Random random(kSeed);
  std::size_t logged = 0;  // bytes of the event log looked at
  int failed = 0, replies = 0;
  for (int i = 0; i < kSchedules && !HasFatalFailure(); ++i) {
    const json drawn = scene(random);
    // No command is sent between this swap and setSources() below, so none meets the new scene
    // with the old faults.
    ASSERT_OK(device_->replaceScene(drawn.dump())) << drawn.dump();
    // Leaves out the home screen: 1 or 2.
    const int apps = static_cast<int>(drawn["apps"].size()) - 1;
    const json schedule = rules(random, apps);
    auto parsed =
        platform::sim::parseFaultRules(schedule, "<schedule>", "/faults");
    ASSERT_OK(parsed);
    std::vector<std::shared_ptr<FaultSource>> sources;
    sources.reserve(2);
    sources.push_back(
        std::make_shared<FaultSchedule>(std::move(parsed.value())));
    if (chance(random, 0.3)) {
      // Seeded from the test's own generator, so these faults are tied to kSeed as well.
      sources.push_back(std::make_shared<ChaosSource>(
          random(), real(random, 0.05, 0.5), device_->screen()));
    }
    faulty_->setSources(std::move(sources));
    // A new secret for each schedule, which is why the record is cleared and the log read from an
    // offset: each check pairs the text with the schedule that could have typed it.
    const std::string secret = randomSecret(random);
    // Taken from the scene as drawn; labels that change while commands run are not followed.
    const auto labels = labelsOf(drawn);

    for (int k = between(random, 3, 8); k > 0; --k) {
      const std::string line = commandLine(random, secret, labels);
      const std::string bytes = roundTrip(harness_->path(), line);
      // Carries the rules, the scene and the line, so that a failure can be understood without
      // running the schedules before it.
      const std::string where = "schedule " + std::to_string(i) + ": " +
                                schedule.dump() + "\nscene " + drawn.dump() +
                                "\nline " + line + "\nreply " + bytes;
      ++replies;
      // The first newline must also be the last byte. The check for empty comes first because
      // back() on an empty string is undefined.
      ASSERT_TRUE(!bytes.empty() && bytes.back() == '\n' &&
                  bytes.find('\n') == bytes.size() - 1)
          << "not one line: " << where;
      // With exceptions off, bad JSON gives a discarded value, which the is_object() check below
      // turns into a test failure that prints `where`.
      const json reply = json::parse(bytes, nullptr, false);
      ASSERT_TRUE(reply.is_object()) << where;
      ASSERT_TRUE(reply.contains("ok") && reply["ok"].is_boolean()) << where;
      ASSERT_TRUE(reply.contains("ms") && reply["ms"].is_number_integer() &&
                  reply["ms"].get<std::int64_t>() >= 0)
          << where;
      // A failed command is a proper outcome under faults; it is counted and need only say why.
      if (!reply["ok"].get<bool>()) {
        ++failed;
        ASSERT_TRUE(reply.contains("error") && reply["error"].is_string())
            << where;
      }
      ASSERT_FALSE(holdsPartOf(withoutFieldValues(reply).dump(), secret))
          << "typed text in the reply: " << where;
      // Within its limit: a give-up comes at the limit, on the same clock.
      ASSERT_LE(reply["ms"].get<double>(), limitOf(line) * 1000 + 100) << where;
    }
    // The events of this schedule: the record holds no typed text.
    for (const auto& event : device_->events()) {
      ASSERT_FALSE(holdsPartOf(event.dump(), secret))
          << "typed text in the record: " << event.dump() << "\nschedule "
          << schedule.dump();
    }
    // Leaves the next schedule a record of its own events only.
    device_->clearRecord();
    // Nor does the event log: what this schedule appended to it.
    const std::string appended = logSince(logged);
    // Moves past what was just read, so each byte of the log is searched once.
    logged += appended.size();
    ASSERT_FALSE(holdsPartOf(appended, secret))
        << "typed text in the event log: schedule " << schedule.dump();
    // And the runner still serves.
    const json pong =
        json::parse(roundTrip(harness_->path(), "ping"), nullptr, false);
    // The schedule's faults are still installed for this ping. No answer parses to a discarded
    // value, and is_object() stops there before value(), which throws on anything but an object.
    ASSERT_TRUE(pong.is_object() && pong.value("ok", false)) << i;
  }
  // Without this, a log that stayed empty would pass every leak check.
  EXPECT_GT(logged, 0u);
  // The schedules did make commands fail, and others succeed.
  EXPECT_GT(failed, replies / 10);
  // Together with the line above, this keeps the property from holding trivially: of 10000
  // replies, more than 1000 must fail and at least one must succeed.
  EXPECT_LT(failed, replies);
}

}  // namespace
}  // namespace pelmot::runner
