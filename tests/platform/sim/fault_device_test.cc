#include "platform/sim/fault_device.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command/command.h"
#include "gestures/swipe_app.h"
#include "gestures/type_app.h"
#include "platform/sim/device.h"
#include "platform/sim/faults.h"
#include "screen/read_app.h"
#include "screen/tap_app.h"
#include "system/alert.h"
#include "system/sheet.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using command::Reply;
using nlohmann::json;

// A small notes app: a field, a button that changes a text, a page that
// scrolls; and a home screen that may show an alert.
constexpr char kScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "identifier": "update", "label": "Update ready",
       "frame": [52, 322, 286, 200], "after": 1000, "children": [
        {"type": "button", "label": "Later", "frame": [52, 478, 286, 44],
         "on_tap": [{"dismiss": true}]}]}]},
    {"bundle": "com.example.notes", "name": "Notes", "tree": [
      {"type": "textField", "identifier": "title", "placeholder": "Title",
       "frame": [20, 60, 350, 44]},
      {"type": "textField", "identifier": "code", "placeholder": "Code",
       "frame": [20, 10, 350, 40], "rejects_text": true},
      {"type": "button", "label": "Save", "identifier": "save",
       "frame": [20, 120, 350, 44],
       "on_tap": [{"set": "status", "label": "Saved"}]},
      {"type": "staticText", "identifier": "status", "label": "Draft",
       "frame": [20, 170, 350, 30]},
      {"type": "webView", "identifier": "page", "label": "Help",
       "frame": [0, 220, 390, 280], "content": [390, 2000], "children": [
        {"type": "staticText", "label": "Getting started",
         "frame": [16, 10, 358, 30]}]}]}]})";

// The alert a fault shows on the home screen.
constexpr char kAlert[] = R"({"type": "alert", "identifier": "lowBattery",
  "label": "Low Battery", "frame": [52, 322, 286, 200], "children": [
    {"type": "button", "label": "Close", "frame": [52, 478, 286, 44],
     "on_tap": [{"dismiss": true}]}]})";
constexpr char kSheet[] = R"({"type": "sheet", "identifier": "rate",
  "frame": [0, 500, 390, 344], "children": [
    {"type": "button", "label": "Not Now", "frame": [20, 760, 350, 44],
     "on_tap": [{"dismiss": true}]}]})";

constexpr char kNotes[] = "com.example.notes";
constexpr char kNoFocus[] =
    "Neither element nor any descendant has keyboard focus.";

// The runner's side of a command body, over the fault device.
class FaultContext : public command::CommandContext {
 public:
  FaultContext(std::unique_ptr<SimDevice> device,
               std::vector<std::shared_ptr<FaultSource>> sources)
      : device_(std::move(device)),
        faulty_(*device_, std::move(sources)),
        springboard_(faulty_.application("com.apple.springboard")) {
    faulty_.setIssueHook([this](const std::string& d) { issue_ = d; });
  }
  ~FaultContext() override { faulty_.setIssueHook({}); }

  Platform& platform() override { return faulty_; }
  Application& springboard() override { return *springboard_; }
  void mark(std::string_view) override {}
  std::optional<std::string>& issue() override { return issue_; }
  const std::set<std::string>& notNowTitles() { return notNow_; }

  SimDevice& device() { return *device_; }
  FaultDevice& faulty() { return faulty_; }

 private:
  std::unique_ptr<SimDevice> device_;
  FaultDevice faulty_;
  std::shared_ptr<Application> springboard_;
  std::optional<std::string> issue_;
  std::set<std::string> notNow_{"Not Now"};
};

std::unique_ptr<FaultContext> contextWith(const std::string& rules,
                                          const std::string& scene = kScene) {
  auto device = testing::deviceFor(scene);
  if (!device) return nullptr;
  auto parsed = parseFaultRules(json::parse(rules), "rules", "/faults");
  if (!parsed.ok()) {
    ADD_FAILURE() << parsed.error().message;
    return nullptr;
  }
  std::vector<std::shared_ptr<FaultSource>> sources{
      std::make_shared<FaultSchedule>(std::move(parsed.value()))};
  return std::make_unique<FaultContext>(std::move(device), std::move(sources));
}

// Runs one command line through its body, as the runner's job would.
Reply run(FaultContext& context, const std::string& line) {
  const std::string word = line.substr(0, line.find(' '));
  if (word == "read") return system::read(context, line);
  if (word == "tap") return system::tap(context, line);
  if (word == "read-sheet") {
    return system::readSheetWith(
        context,
        line, [&context]() -> auto& { return context.notNowTitles(); });
  }
  if (word == "tap-sheet") return system::tapSheet(context, line);
  if (word == "read-app") return screen::readApp(context, line);
  if (word == "tap-app") return screen::tapApp(context, line);
  if (word == "swipe-app") return gestures::swipeApp(context, line);
  if (word == "type-app") return gestures::typeApp(context, line);
  ADD_FAILURE() << "no body for " << line;
  return Reply();
}

// The keys of `reply` named in `keys`, to compare against a literal.
Reply only(const Reply& reply, const std::vector<std::string>& keys) {
  Reply out = Reply::object();
  for (const auto& key : keys) {
    if (reply.contains(key)) out[key] = reply[key];
  }
  return out;
}

std::vector<json> faultEvents(SimDevice& device) {
  std::vector<json> out;
  for (const auto& event : device.events()) {
    if (event["event"] == "fault") out.push_back(event);
  }
  return out;
}

struct Row {
  const char* what;
  std::string rules;
  std::vector<std::string> lines;  // run in order; the last one's reply
  std::string reply;               // compared on the literal's keys
  // What the device holds afterwards: the status label, the title field's
  // text, the page's scroll offset, an alert; empty: not looked at.
  std::string status = "";
  std::optional<std::string> title = std::nullopt;
  std::optional<bool> alertShown = std::nullopt;
  std::optional<std::string> fault = std::nullopt;  // the first fault's did
};

constexpr char kRead[] = "read-app com.example.notes 0,0,390,844";
constexpr char kTapSave[] = "tap-app com.example.notes 0,0,390,844 0 Save";
constexpr char kType[] =
    "type-app com.example.notes 0,0,390,844 0 Title Groceries";
constexpr char kSwipe[] = "swipe-app com.example.notes 0,0,390,844 0 400";

std::string show(const char* node, const char* in = nullptr) {
  return std::string(R"("show": )") + node +
         (in ? std::string(R"(, "in": ")") + in + "\"" : "");
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class FaultReplies : public ::testing::TestWithParam<Row> {};

TEST_P(FaultReplies, EachFaultGivesTheCommandsOwnReply) {
  const Row& row = GetParam();
  auto context = contextWith(row.rules);
  ASSERT_TRUE(context);
  Reply reply;
  for (const auto& line : row.lines) reply = run(*context, line);
  const Reply expected = Reply::parse(row.reply);
  std::vector<std::string> keys;
  for (const auto& [key, value] : expected.items()) keys.push_back(key);
  EXPECT_EQ(only(reply, keys), expected) << reply.dump();
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  if (reply.value("ok", true) == false) {
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
  }
  SimDevice& device = context->device();
  if (!row.status.empty()) {
    auto status = device.application(kNotes)
                      ->descendantsMatchingType(ElementType::kStaticText)
                      ->matchingLabel(row.status);
    EXPECT_EQ(status->count(), 1u) << "status " << row.status;
  }
  if (row.title) {
    EXPECT_EQ(device.fieldText(kNotes, "title").value_or(""), *row.title);
  }
  if (row.alertShown) {
    EXPECT_EQ(device.application("com.apple.springboard")->alerts()->count(),
              *row.alertShown ? 1u : 0u);
  }
  const auto faults = faultEvents(device);
  if (row.fault) {
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0]["did"], *row.fault) << faults[0].dump();
  } else {
    EXPECT_TRUE(faults.empty());
  }
  // Typed text never reaches the record.
  for (const auto& event : device.events()) {
    EXPECT_EQ(event.dump().find("Groceries"), std::string::npos)
        << event.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultReplies,
    ::testing::Values(
        // Snapshots.
        Row{"snapshot fails",
            R"([{"on": "snapshot", "fail": true}])",
            {kRead},
            R"({"ok": false, "error": "the app could not be read"})",
            "",
            {},
            {},
            "fail"},
        Row{"snapshot delayed",
            R"([{"on": "snapshot", "delay": 2}])",
            {kRead},
            R"({"ok": true, "web": 1})",
            "",
            {},
            {},
            "delay"},
        Row{"snapshot shows a sheet",
            std::string(R"([{"on": "snapshot", )") + show(kSheet) + "}]",
            {kRead, "read-sheet com.example.notes"},
            R"({"ok": true, "alert": {"buttons": [{"frame": [20, 760, 350, 44],
                "identifier": "", "label": "Not Now"}],
                "frame": [0, 500, 390, 344], "identifier": "rate",
                "not_now": "Not Now", "texts": [], "title": ""}})",
            "",
            {},
            {},
            "show"},
        Row{"snapshot shows an alert",
            std::string(R"([{"on": "snapshot", "app": "com.example.notes", )") +
                show(kAlert) + "}]",
            {kRead, "read"},
            R"({"ok": true})",
            "",
            {},
            true,
            "show"},
        Row{"snapshot: the app quits",
            R"([{"on": "snapshot", "state": 1}])",
            {kRead},
            R"({"ok": false, "error": "the app could not be read"})",
            "",
            {},
            {},
            "state"},
        Row{"snapshot: the app goes to the background",
            R"([{"on": "snapshot", "call": 1, "state": 3}])",
            {kRead, "read com.example.notes"},
            R"({"ok": true, "states": {"com.example.notes": 3}})",
            "",
            {},
            {},
            "state"},
        Row{"snapshot of a later read fails",
            R"([{"on": "snapshot", "call": 2, "fail": "Timed out"}])",
            {kRead, kRead},
            R"({"ok": false, "error": "the app could not be read"})",
            "",
            {},
            {},
            "fail"},
        // Taps.
        Row{"tap fails",
            R"([{"on": "tap", "fail": "Failed to tap: busy"}])",
            {kTapSave},
            R"({"ok": true, "tapped": "Save", "via": "label"})",
            "Draft",
            {},
            {},
            "fail"},
        Row{"tap is lost",
            R"([{"on": "tap", "lose": true}])",
            {kTapSave},
            R"({"ok": true, "tapped": "Save", "via": "label"})",
            "Draft",
            {},
            {},
            "lose"},
        Row{"tap delayed",
            R"([{"on": "tap", "delay": 3}])",
            {kTapSave},
            R"({"ok": true, "tapped": "Save"})",
            "Saved",
            {},
            {},
            "delay"},
        Row{"an alert takes the tap",
            std::string(R"([{"on": "tap", )") + show(kAlert) + "}]",
            {kTapSave},
            R"({"ok": true, "tapped": "Save"})",
            "Draft",
            {},
            true,
            "show"},
        Row{"the app leaves as it is tapped",
            R"([{"on": "tap", "state": 3}])",
            {kTapSave},
            R"({"ok": true, "tapped": "Save"})",
            "Draft",
            {},
            {},
            "state"},
        Row{"a tap on an alert fails",
            R"([{"on": "snapshot", "app": "com.example.notes",
                 "show": {"type": "alert", "identifier": "a",
                   "frame": [52, 322, 286, 200], "children": [
                   {"type": "button", "label": "OK",
                    "frame": [52, 478, 286, 44],
                    "on_tap": [{"dismiss": true}]}]}},
                {"on": "tap", "fail": true}])",
            {kRead, "tap 0 OK"},
            R"({"ok": true, "tapped": "OK"})",
            "",
            {},
            true,
            "show"},
        // Typing.
        Row{"the field's tap is lost",
            R"([{"on": "tap", "lose": true}])",
            {kType},
            std::string(R"({"ok": false, "error": "the field 'Title' did not )"
                        R"(take the keyboard within 4 s ()") +
                kNoFocus + R"(); nothing was typed"})",
            "",
            "",
            {},
            "lose"},
        Row{"every key fails",
            R"([{"on": "key", "fail": "Keyboard busy"}])",
            {kType},
            R"({"ok": false, "error": "the field 'Title' did not take the )"
            R"(keyboard within 4 s (Keyboard busy); nothing was typed"})",
            "",
            "",
            {},
            "fail"},
        Row{"focus goes away before the probe",
            R"([{"on": "key", "call": 1, "unfocus": true}])",
            {kType},
            std::string(R"({"ok": false, "error": "the field 'Title' did not )"
                        R"(take the keyboard within 4 s ()") +
                kNoFocus + R"(); nothing was typed"})",
            "",
            "",
            {},
            "unfocus"},
        Row{"typing fails",
            R"([{"on": "text", "fail": "Failed to synthesize event"}])",
            {kType},
            R"({"ok": false, "error": "the field 'Title' did not take the )"
            R"(text (Failed to synthesize event); it may hold a part of it"})",
            "",
            "",
            {},
            "fail"},
        Row{"a rule's own text quotes what is typed",
            R"([{"on": "text", "fail": "rejected Groceries at once"}])",
            {kType},
            R"({"ok": false, "error": "the field 'Title' did not take the )"
            R"(text (rejected \u2026 at once); it may hold a part of it"})",
            "",
            "",
            {},
            "fail"},
        Row{"focus goes away before the text",
            R"([{"on": "text", "unfocus": true}])",
            {kType},
            std::string(R"({"ok": false, "error": "the field 'Title' did not )"
                        R"(take the text ()") +
                kNoFocus + R"(); it may hold a part of it"})",
            "",
            "",
            {},
            "unfocus"},
        Row{"the field keeps part of the text",
            R"([{"on": "text", "keep": 4}])",
            {kType},
            R"({"ok": true, "typed": "Title", "keyboard": "down"})",
            "",
            "Groc",
            {},
            "keep"},
        Row{"of two keep rules the smaller count holds",
            R"([{"on": "text", "keep": 6}, {"on": "text", "keep": 2}])",
            {kType},
            R"({"ok": true, "typed": "Title", "keyboard": "down"})",
            "",
            "Gr",
            {},
            "keep"},
        Row{"of two keep rules the smaller holds when it comes first",
            R"([{"on": "text", "keep": 2}, {"on": "text", "keep": 6}])",
            {kType},
            R"({"ok": true, "typed": "Title", "keyboard": "down"})",
            "",
            "Gr",
            {},
            "keep"},
        Row{"a field that refuses text is told all of it",
            R"([{"on": "text", "keep": 4}])",
            {"type-app com.example.notes 0,0,390,844 0 Code Groceries"},
            R"({"ok": false, "error": "the field 'Code' did not take the text )"
            R"((Failed to type \"\u2026\" into TextField 'code': the element )"
            R"(does not accept text input.); it may hold a part of it"})",
            "",
            "",
            {},
            "keep"},
        Row{"the typed text is lost",
            R"([{"on": "text", "lose": true}])",
            {kType},
            R"({"ok": true, "typed": "Title"})",
            "",
            "",
            {},
            "lose"},
        Row{"an alert appears while typing",
            std::string(R"([{"on": "text", )") + show(kAlert) + "}]",
            {kType},
            R"({"ok": true, "typed": "Title", "keyboard": "up"})",
            "",
            "Groceries",
            true,
            "show"},
        Row{"the app quits while typing",
            R"([{"on": "text", "state": 1}])",
            {kType},
            std::string(R"({"ok": false, "error": "the field 'Title' did not )"
                        R"(take the text ()") +
                kNoFocus + R"(); it may hold a part of it"})",
            "",
            "",
            {},
            "state"},
        Row{"keys delayed",
            R"([{"on": "key", "delay": 0.5}])",
            {kType},
            R"({"ok": true, "typed": "Title"})",
            "",
            "Groceries",
            {},
            "delay"},
        // Swipes.
        Row{"drags are lost",
            R"([{"on": "drag", "lose": true}])",
            {kSwipe},
            R"({"ok": true, "moved": false, "drags": 1})",
            "",
            {},
            {},
            "lose"},
        Row{"drags fail",
            R"([{"on": "drag", "fail": true}])",
            {kSwipe},
            R"({"ok": true, "moved": false, "drags": 1})",
            "",
            {},
            {},
            "fail"},
        Row{"drags delayed",
            R"([{"on": "drag", "delay": 1}])",
            {kSwipe},
            R"({"ok": true, "moved": true})",
            "",
            {},
            {},
            "delay"},
        Row{"the app quits on the first drag",
            R"([{"on": "drag", "state": 1}])",
            {kSwipe},
            R"({"ok": false, "drags": 1, "error": "the page could not be read )"
            R"(after drag 1: the app quit or its web page went away"})",
            "",
            {},
            {},
            "state"},
        Row{"a read after the first drag fails once",
            R"([{"on": "snapshot", "call": 4, "fail": true}])",
            {kSwipe},
            R"({"ok": true, "moved": true})",
            "",
            {},
            {},
            "fail"},
        Row{"the page cannot be read",
            R"([{"on": "snapshot", "fail": true}])",
            {kSwipe},
            R"({"ok": false, "error": "no web page inside the window"})",
            "",
            {},
            {},
            "fail"},
        // State reads.
        Row{"a state read sees the app leave",
            R"([{"on": "state", "app": "com.example.notes", "state": 2}])",
            {"read com.example.notes"},
            R"({"ok": true, "states": {"com.example.notes": 2}})",
            "",
            {},
            {},
            "state"},
        Row{"a state read is delayed",
            R"([{"on": "state", "app": "com.example.notes", "delay": 1}])",
            {"read com.example.notes"},
            R"({"ok": true, "states": {"com.example.notes": 4}})",
            "",
            {},
            {},
            "delay"}),
    [](const ::testing::TestParamInfo<Row>& param) {
      std::string name;
      for (const char* c = param.param.what; *c; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

TEST(FaultDevice, FaultEventsNameWhatWasDoneAndToWhichCall) {
  auto context = contextWith(std::string(R"([
      {"on": "snapshot", "app": "com.example.notes", "call": 2,
       "fail": "Timed out"},
      {"on": "tap", "call": 1, "delay": 1.5},
      {"on": "text", "keep": 3},
      {"on": "tap", "call": 3, )") +
                             show(kAlert) + "}]");
  ASSERT_TRUE(context);
  run(*context, kRead);
  run(*context, kRead);
  run(*context, kType);
  run(*context, kTapSave);
  run(*context, kTapSave);
  std::vector<json> faults = faultEvents(context->device());
  const std::vector<json> expected = {
      json::parse(R"({"event": "fault", "on": "snapshot", "call": 2,
        "app": "com.example.notes", "did": "fail", "rule": 0,
        "description": "Timed out"})"),
      json::parse(R"({"event": "fault", "on": "tap", "call": 1,
        "app": "com.example.notes", "did": "delay", "rule": 1,
        "seconds": 1.5})"),
      json::parse(R"({"event": "fault", "on": "text", "call": 1,
        "app": "com.example.notes", "did": "keep", "rule": 2, "kept": 3,
        "characters": 9})"),
      json::parse(R"({"event": "fault", "on": "tap", "call": 3,
        "app": "com.example.notes", "did": "show", "rule": 3,
        "in": "com.apple.springboard", "node": {"type": "alert",
        "label": "Low Battery", "identifier": "lowBattery"}})"),
  };
  EXPECT_EQ(faults, expected);
  // In the record, a fault comes before what the device then did.
  const auto events = context->device().events();
  std::vector<std::string> order;
  for (const auto& event : events) {
    order.push_back(
        event["event"].get<std::string>() +
        (event.contains("did") ? ":" + event["did"].get<std::string>() : ""));
  }
  auto at = [&](const std::string& what) {
    return std::find(order.begin(), order.end(), what) - order.begin();
  };
  EXPECT_LT(at("fault:keep"), at("text"));
}

TEST(FaultDevice, AFailedOrLostCallMeetsNoLaterRule) {
  struct Case {
    const char* on;
    const char* did;  // what the first rule does, ending the call
    std::string line;
  };
  const std::vector<Case> cases = {
      {"tap", "fail", kTapSave},
      {"tap", "lose", kTapSave},
      {"text", "fail", kType},
      {"text", "lose", kType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.on) + " " + c.did);
    // After it, rules on the same call that would each leave a mark.
    const std::string on = std::string(R"({"on": ")") + c.on + R"(", )";
    auto context = contextWith("[" + on + "\"" + c.did + "\": true}, " + on +
                               R"("delay": 100}, )" + on + show(kAlert) +
                               "}, " + on + R"("state": 3}])");
    ASSERT_TRUE(context);
    SimDevice& device = context->device();
    const WallTime start = device.now();
    run(*context, c.line);
    std::vector<std::string> did;
    for (const json& fault : faultEvents(device)) {
      if (fault["on"] == c.on) did.push_back(fault["did"]);
    }
    EXPECT_EQ(did, std::vector<std::string>{c.did});
    EXPECT_LT(secondsBetween(start, device.now()), 100);
    EXPECT_EQ(device.application("com.apple.springboard")->alerts()->count(),
              0u);
    EXPECT_EQ(device.application(kNotes)->state(),
              AppState::kRunningForeground);
  }
}

TEST(FaultDevice, TextIsCountedInUserPerceivedCharacters) {
  // Four characters in 13 bytes: a letter with a combining mark, a flag,
  // and two letters.
  const std::string typed = "e\u0301\U0001F1E9\U0001F1EAab";
  struct Case {
    int keep;
    std::size_t kept;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{2, 2, "e\u0301\U0001F1E9\U0001F1EA"},
                                         {9, 4, typed}}) {
    SCOPED_TRACE(c.keep);
    auto context = contextWith(R"([{"on": "text", "keep": )" +
                               std::to_string(c.keep) + "}]");
    ASSERT_TRUE(context);
    auto notes = context->faulty().application(kNotes);
    notes->coordinateWithNormalizedOffset({0, 0})
        ->coordinateWithOffset({195, 82})
        ->tap();
    notes->typeText(typed);
    const auto faults = faultEvents(context->device());
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["characters"], 4);
    EXPECT_EQ(faults[0]["kept"], c.kept);
    EXPECT_EQ(context->device().fieldText(kNotes, "title"), c.text);
  }
  // Chaos draws what a text keeps below its count of characters.
  auto device = testing::deviceFor(kScene);
  ASSERT_TRUE(device);
  std::vector<std::shared_ptr<FaultSource>> sources{
      std::make_shared<ChaosSource>(7, 1, device->screen())};
  FaultContext chaos(std::move(device), std::move(sources));
  auto notes = chaos.platform().application(kNotes);
  std::size_t keeps = 0;
  for (int i = 0; i < 150; ++i) {
    notes->typeText("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
  }
  for (const json& fault : faultEvents(chaos.device())) {
    if (fault["did"] != "keep") continue;
    ++keeps;
    EXPECT_EQ(fault["characters"], 2) << fault.dump();
    EXPECT_LT(fault["kept"].get<std::size_t>(), 2u) << fault.dump();
  }
  EXPECT_GT(keeps, 0u);
}

TEST(FaultDevice, ShownNodeReplacesItsEarlierCopy) {
  auto context =
      contextWith(std::string(R"([{"on": "snapshot", )") + show(kSheet) + "}]");
  ASSERT_TRUE(context);
  for (int i = 0; i < 5; ++i) run(*context, kRead);
  EXPECT_EQ(context->device().application(kNotes)->sheets()->count(), 1u);
}

TEST(FaultDevice, NodeThatCannotBeShownIsRecordedNotApplied) {
  // A sheet at a position no screen reaches: the device refuses it.
  auto context = contextWith(R"([{"on": "snapshot", "show": {
      "type": "sheet", "frame": [1e308, 0, 1e308, 10]}}])");
  ASSERT_TRUE(context);
  EXPECT_TRUE(run(*context, kRead)["ok"]);
  const auto faults = faultEvents(context->device());
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_TRUE(faults[1].contains("error")) << faults[1].dump();
  EXPECT_EQ(context->device().application(kNotes)->sheets()->count(), 0u);
}

TEST(FaultDevice, WithoutSourcesEveryCallGoesThrough) {
  auto device = testing::deviceFor(kScene);
  ASSERT_TRUE(device);
  FaultContext context(std::move(device), {});
  EXPECT_EQ(run(context, kType)["ok"], true);
  EXPECT_EQ(context.device().fieldText(kNotes, "title"), "Groceries");
  EXPECT_TRUE(faultEvents(context.device()).empty());
}

// A fixed walk through the scene under chaos: its replies and faults.
std::vector<json> chaosWalk(std::uint64_t seed) {
  auto device = testing::deviceFor(kScene);
  if (!device) return {};
  std::vector<std::shared_ptr<FaultSource>> sources{
      std::make_shared<ChaosSource>(seed, 0.3, device->screen())};
  FaultContext context(std::move(device), std::move(sources));
  std::vector<json> out;
  const std::vector<std::string> lines = {
      kRead,
      kTapSave,
      kType,
      kSwipe,
      "read com.example.notes",
      kRead,
      "tap 0 OK",
      "read-sheet com.example.notes",
      "tap-sheet com.example.notes 0 Not%20Now",
      kType,
      kSwipe,
      kTapSave};
  for (int round = 0; round < 4; ++round) {
    for (const auto& line : lines) {
      Reply reply = run(context, line);
      reply["line"] = line;
      out.push_back(reply);
    }
  }
  for (const auto& event : context.device().events()) out.push_back(event);
  return out;
}

TEST(FaultDevice, SameSeedGivesTheSameFaultsAndReplies) {
  const auto first = chaosWalk(2024);
  const auto again = chaosWalk(2024);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, again);
  EXPECT_NE(first, chaosWalk(2025));
  std::set<std::string> kinds;
  for (const auto& item : first) {
    if (item.value("event", "") == "fault") kinds.insert(item["did"]);
  }
  EXPECT_GE(kinds.size(), 4u);
}

}  // namespace
}  // namespace pelmot::platform::sim
