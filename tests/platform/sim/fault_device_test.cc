/*
 * Checks how the fault wrapper changes calls on their way from a test to the simulated device.
 * Rules given as JSON are parsed into a schedule, and a fixture lays the wrapper holding that
 * schedule over a small notes app. Taps, typing and snapshots go in through the wrapper, while
 * results are read straight from the device beneath, so that reading them meets no rule. The tests
 * then compare three things: the app's visible state, the device's event record, and the issues
 * reported to the hook. The later tests repeat this with no sources and with the device's effects
 * withheld.
 */
#include "platform/sim/fault_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "platform/sim/faults.h"
#include "platform/wrapper.h"
#include "tests/support/scenes.h"
#include "tests/support/test_support.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

// A small notes app: a field, a button that changes a text.
constexpr char kScene[] = R"({
  "apps": [
    {"bundle": "com.apple.springboard", "tree": []},
    {"bundle": "com.example.notes", "name": "Notes", "tree": [
      {"type": "textField", "identifier": "title", "placeholder": "Title",
       "frame": [20, 60, 350, 44]},
      {"type": "button", "label": "Save", "identifier": "save",
       "frame": [20, 120, 350, 44],
       "on_tap": [{"set": "status", "label": "Saved"}]},
      {"type": "staticText", "identifier": "status", "label": "Draft",
       "frame": [20, 170, 350, 30]}]}]})";

// The alert a fault shows on the home screen, and a sheet.
constexpr const char* kAlert = pelmot::testing::kFaultAlert;
constexpr const char* kSheet = pelmot::testing::kFaultSheet;

constexpr char kNotes[] = "com.example.notes";

// Gives a bare "show" member without braces, so the caller's string must open the rule's object
// before it and close it after.
std::string show(const char* node) { return std::string(R"("show": )") + node; }

// Returns a list of sources, the form the wrapper takes, holding one schedule made of all the
// rules. The default reach admits the kinds of fault that need the simulated device.
std::vector<std::shared_ptr<FaultSource>> schedule(
    const std::string& rules, FaultReach reach = FaultReach::kAll) {
  auto parsed = parseFaultRules(json::parse(rules), "rules", "/faults", reach);
  if (!parsed.ok()) {
    // ADD_FAILURE is used because the ASSERT macros need a function returning void. The test is
    // marked failed but runs on, with an empty source list and so no faults.
    ADD_FAILURE() << parsed.error().message;
    return {};
  }
  return {std::make_shared<FaultSchedule>(std::move(parsed.value()))};
}

// The notes app's device and the fault wrapper over it (with the device's
// effects, or over a plain wrapper of it without them), with the issues
// its hook got.
class Faulted {
 public:
  // With `effects` true the wrapper sits on the device itself and also gets a pointer to it. With
  // false it sits on plain_ and gets a null pointer, so it can reach the device only through
  // ordinary platform calls. The cast gives both arms of the conditional the common type
  // Platform&.
  explicit Faulted(std::vector<std::shared_ptr<FaultSource>> sources,
                   bool effects = true)
      : device_(testing::deviceFor(kScene)),
        plain_(*device_),
        faulty_(effects ? static_cast<Platform&>(*device_) : plain_,
                effects ? device_.get() : nullptr, std::move(sources)) {
    faulty_.setIssueHook(
        [this](const std::string& d) { issues_.push_back(d); });
  }
  // The hook captures `this` and writes to issues_, which is destroyed before faulty_. Clearing it
  // first means that nothing reported during teardown can touch a dead vector.
  ~Faulted() { faulty_.setIssueHook({}); }

  SimDevice& device() { return *device_; }
  FaultDevice& faulty() { return faulty_; }
  const std::vector<std::string>& issues() const { return issues_; }

  // Goes through the wrapper, so calls made on this handle are counted and can meet rules. The
  // readers below use device_ instead.
  std::shared_ptr<Application> notes() { return faulty_.application(kNotes); }
  // Makes one "tap" call as the rules count them.
  void tapSave() {
    notes()
        ->descendantsMatchingType(ElementType::kButton)
        ->matchingLabel("Save")
        ->firstMatch()
        ->tap();
  }
  // Taps the title field and types `text`, through the wrapper.
  void typeTitle(const std::string& text) {
    // This tap counts too: one typeTitle is a "tap" call followed by a "text" call. Rules with a
    // "call" number in the tests below depend on it.
    notes()
        ->descendantsMatchingType(ElementType::kTextField)
        ->firstMatch()
        ->tap();
    notes()->typeText(text);
  }
  // Tells whether a Save tap reached the app, since the button's on_tap relabels the status text.
  // Anything other than exactly one "Saved" text reads as "Draft".
  std::string status() {
    auto saved = device_->application(kNotes)
                     ->descendantsMatchingType(ElementType::kStaticText)
                     ->matchingLabel("Saved");
    return saved->count() == 1 ? "Saved" : "Draft";
  }
  // Looks in the home screen's tree, not the notes app's, because that is where a shown alert is
  // placed.
  std::size_t alerts() {
    return device_->application(kSpringboard)->alerts()->count();
  }
  // Keeps the record's order, leaving out the events the device writes for its own actions.
  std::vector<json> faultEvents() const {
    std::vector<json> out;
    for (const auto& event : device_->events()) {
      if (event["event"] == "fault") out.push_back(event);
    }
    return out;
  }

 private:
  // The order of these members matters: plain_ and faulty_ are built from *device_, and faulty_
  // may refer to plain_, so each must come after what it uses. Destruction runs the other way, the
  // device going last.
  std::unique_ptr<SimDevice> device_;
  PlatformWrapper plain_;
  FaultDevice faulty_;
  std::vector<std::string> issues_;
};

TEST(FaultDevice, FaultEventsNameWhatWasDoneAndToWhichCall) {
  Faulted faulted(schedule(std::string(R"([
      {"on": "snapshot", "app": "com.example.notes", "call": 2,
       "fail": "Timed out"},
      {"on": "tap", "call": 1, "delay": 1.5},
      {"on": "text", "keep": 3},
      {"on": "tap", "call": 3, )") +
                           show(kAlert) + "}]"));
  EXPECT_OK(faulted.notes()->snapshot());
  Result<Snapshot> failed = faulted.notes()->snapshot();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Timed out");
  // Tap 1 is the one on the title field, which rule 1 delays, and the text keeps 3 of its 9
  // characters, "Gro". The two Save taps are then taps 2 and 3, so the alert appears on the second
  // Save.
  faulted.typeTitle("Groceries");
  faulted.tapSave();
  faulted.tapSave();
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
  // Compares whole records, so an extra field, a missing one or a different order fails. "rule" is
  // the rule's index in the array, counted from 0.
  EXPECT_EQ(faulted.faultEvents(), expected);
  EXPECT_EQ(faulted.device().fieldText(kNotes, "title"), "Gro");
  EXPECT_EQ(faulted.alerts(), 1u);
  // In the record, a fault comes before what the device then did.
  std::vector<std::string> order;
  // Flattens each event to its name, with ":" and the "did" value for faults, so "text" finds the
  // device's own event and "fault:keep" the fault before it.
  for (const auto& event : faulted.device().events()) {
    order.push_back(
        event["event"].get<std::string>() +
        (event.contains("did") ? ":" + event["did"].get<std::string>() : ""));
  }
  auto at = [&](const std::string& what) {
    return std::find(order.begin(), order.end(), what) - order.begin();
  };
  EXPECT_LT(at("fault:keep"), at("text"));
  EXPECT_LT(at("fault:delay"), at("tap"));
}

TEST(FaultDevice, AFailedOrLostCallMeetsNoLaterRule) {
  struct Case {
    const char* on;
    const char* did;  // what the first rule does, ending the call
  };
  for (const Case& c : std::vector<Case>{{"tap", "fail"},
                                         {"tap", "lose"},
                                         {"text", "fail"},
                                         {"text", "lose"}}) {
    SCOPED_TRACE(std::string(c.on) + " " + c.did);
    // After it, rules on the same call that would each leave a mark.
    const std::string on = std::string(R"({"on": ")") + c.on + R"(", )";
    // Builds four rules on the same kind of call: the one under test, then a delay of 100, an
    // alert and a state change. Each of the last three would show up in a check below.
    Faulted faulted(schedule("[" + on + "\"" + c.did + "\": true}, " + on +
                             R"("delay": 100}, )" + on + show(kAlert) + "}, " +
                             on + R"("state": 3}])"));
    const WallTime start = faulted.device().now();
    if (std::string(c.on) == "tap") {
      faulted.tapSave();
    } else {
      faulted.typeTitle("Groceries");
    }
    std::vector<std::string> did;
    for (const json& fault : faulted.faultEvents()) did.push_back(fault["did"]);
    EXPECT_EQ(did, std::vector<std::string>{c.did});
    // Less than 100 seconds passing shows that the second rule's delay was not applied.
    EXPECT_LT(secondsBetween(start, faulted.device().now()), 100);
    EXPECT_EQ(faulted.alerts(), 0u);
    EXPECT_EQ(faulted.device().application(kNotes)->state(),
              AppState::kRunningForeground);
    EXPECT_EQ(faulted.status(), "Draft");
    // An absent value and an empty field count alike here, since both mean that no text arrived.
    EXPECT_EQ(faulted.device().fieldText(kNotes, "title").value_or(""), "");
    // A failed call reports one issue to the hook; a lost one reports nothing, so the caller gets
    // no sign of it.
    EXPECT_EQ(faulted.issues().size(), std::string(c.did) == "fail" ? 1u : 0u);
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
  // Keeping 2 leaves the marked letter and the flag, 11 bytes in all. Keeping 9 of 4 is capped:
  // the whole text arrives, and the fault is still recorded with "kept" 4.
  for (const Case& c : std::vector<Case>{{2, 2, "e\u0301\U0001F1E9\U0001F1EA"},
                                         {9, 4, typed}}) {
    SCOPED_TRACE(c.keep);
    Faulted faulted(schedule(R"([{"on": "text", "keep": )" +
                             std::to_string(c.keep) + "}]"));
    faulted.typeTitle(typed);
    const auto faults = faulted.faultEvents();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["characters"], 4);
    EXPECT_EQ(faults[0]["kept"], c.kept);
    EXPECT_EQ(faulted.device().fieldText(kNotes, "title"), c.text);
  }
  // Chaos draws what a text keeps below its count of characters.
  Faulted chaos({std::make_shared<ChaosSource>(7, 1, Rect{0, 0, 390, 844})});
  auto notes = chaos.notes();
  std::size_t keeps = 0;
  // Each text is two flags, 16 bytes but 2 characters, so "kept" may only be 0 or 1. Counting
  // bytes or code points would allow larger draws. The field is never read, so no tap comes first.
  for (int i = 0; i < 150; ++i) {
    notes->typeText("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
  }
  for (const json& fault : chaos.faultEvents()) {
    if (fault["did"] != "keep") continue;
    ++keeps;
    EXPECT_EQ(fault["characters"], 2) << fault.dump();
    EXPECT_LT(fault["kept"].get<std::size_t>(), 2u) << fault.dump();
  }
  // Without at least one "keep" fault the checks in the loop would pass without having run.
  EXPECT_GT(keeps, 0u);
}

// A rule's "from" and "until" are seconds of device time since the device
// was wrapped: a tap at each moment meets the rule inside its window only.
TEST(FaultDevice, TimeWindowsHoldFromTheirStartToBeforeTheirEnd) {
  struct Case {
    const char* window;
    double at;  // seconds after wrapping that the tap is made
    bool lost;
  };
  // The tap at exactly 10 settles the edges: "from": 10 already loses it, "until": 10 no longer
  // does. A window with one bound left out is open on that side.
  const std::vector<Case> cases = {
      {R"("from": 10)", 0, false},
      {R"("from": 10)", 9.5, false},
      {R"("from": 10)", 10, true},
      {R"("from": 10)", 500, true},
      {R"("until": 10)", 0, true},
      {R"("until": 10)", 9.5, true},
      {R"("until": 10)", 10, false},
      {R"("until": 10)", 500, false},
      {R"("from": 5, "until": 10)", 4, false},
      {R"("from": 5, "until": 10)", 7, true},
      {R"("from": 5, "until": 10)", 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " at " + std::to_string(c.at));
    Faulted faulted(schedule(std::string(R"([{"on": "tap", "lose": true, )") +
                             c.window + "}]"));
    // The clock is moved straight after the wrapper is built, so `at` is also the time since
    // wrapping.
    faulted.device().advance(c.at);
    faulted.tapSave();
    EXPECT_EQ(faulted.status(), c.lost ? "Draft" : "Saved");
    EXPECT_EQ(faulted.faultEvents().size(), c.lost ? 1u : 0u);
  }
}

// The rule has no "call", so it applies to all five snapshots. Five faults are recorded, yet one
// sheet remains, as each showing takes the place of the last.
TEST(FaultDevice, ShownNodeReplacesItsEarlierCopy) {
  Faulted faulted(
      schedule(std::string(R"([{"on": "snapshot", )") + show(kSheet) + "}]"));
  for (int i = 0; i < 5; ++i) EXPECT_OK(faulted.notes()->snapshot());
  EXPECT_EQ(faulted.device().application(kNotes)->sheets()->count(), 1u);
  EXPECT_EQ(faulted.faultEvents().size(), 5u);
}

TEST(FaultDevice, NodeThatCannotBeShownIsRecordedNotApplied) {
  // A sheet at a position no screen reaches: the device refuses it.
  Faulted faulted(schedule(R"([{"on": "snapshot", "show": {
      "type": "sheet", "frame": [1e308, 0, 1e308, 10]}}])"));
  EXPECT_OK(faulted.notes()->snapshot());
  const auto faults = faulted.faultEvents();
  // One snapshot leaves two records, the second carrying the device's error. The snapshot itself
  // still succeeds.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_TRUE(faults[1].contains("error")) << faults[1].dump();
  EXPECT_EQ(faulted.device().application(kNotes)->sheets()->count(), 0u);
}

TEST(FaultDevice, WithoutSourcesEveryCallGoesThrough) {
  Faulted faulted({});
  faulted.typeTitle("Groceries");
  faulted.tapSave();
  EXPECT_EQ(faulted.device().fieldText(kNotes, "title"), "Groceries");
  EXPECT_EQ(faulted.status(), "Saved");
  EXPECT_TRUE(faulted.faultEvents().empty());
  EXPECT_TRUE(faulted.issues().empty());
}

// Over a platform that is not the simulated device, and without its
// effects: failures, delays and lost calls are made all the same; the
// kinds that need the device are passed over, the call going through.
TEST(FaultDevice, OverAnyPlatformFailDelayAndLoseNeedNoDevice) {
  struct Case {
    const char* what;
    std::string rules;
    std::vector<std::string> issues;
    double seconds;  // device time the calls took
    std::string status;
    std::string title;
  };
  // Every case makes the same calls: tap 1 on the title, one text, then tap 2 on Save. Losing or
  // failing tap 2 therefore leaves "Draft" with the title typed, failed typing leaves the title
  // empty but still saves, and a delay of 2.5 on both taps adds up to 5 seconds.
  const std::vector<Case> cases = {
      {"a tap fails",
       R"([{"on": "tap", "app": "com.example.notes", "call": 2,
            "fail": "Tap refused"}])",
       {"Tap refused"},
       0,
       "Draft",
       "Groceries"},
      {"a tap is lost",
       R"([{"on": "tap", "call": 2, "lose": true}])",
       {},
       0,
       "Draft",
       "Groceries"},
      {"typing fails",
       R"([{"on": "text", "fail": true}])",
       {"Failed to synthesize key events for 'com.example.notes': the "
        "keyboard did not respond (injected fault)"},
       0,
       "Saved",
       ""},
      {"taps are delayed",
       R"([{"on": "tap", "delay": 2.5}])",
       {},
       5,
       "Saved",
       "Groceries"},
      {"shown, unfocused, kept and state: passed over",
       std::string(R"([{"on": "tap", )") + show(kAlert) +
           R"(}, {"on": "tap", "unfocus": true},
              {"on": "text", "keep": 1}, {"on": "tap", "state": 1}])",
       {},
       0,
       "Saved",
       "Groceries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rules are still parsed with the default kAll reach, so the kinds that need the device
    // get as far as the wrapper, which has to pass over them itself.
    Faulted faulted(schedule(c.rules), false);
    const WallTime start = faulted.device().now();
    faulted.typeTitle("Groceries");
    faulted.tapSave();
    EXPECT_EQ(faulted.issues(), c.issues);
    EXPECT_DOUBLE_EQ(secondsBetween(start, faulted.device().now()), c.seconds);
    EXPECT_EQ(faulted.status(), c.status);
    EXPECT_EQ(faulted.device().fieldText(kNotes, "title").value_or(""),
              c.title);
    EXPECT_EQ(faulted.alerts(), 0u);
    EXPECT_EQ(faulted.device().application(kNotes)->state(),
              AppState::kRunningForeground);
    // The record is the device's effect: none is written.
    EXPECT_TRUE(faulted.faultEvents().empty());
  }
  // The reach the wrapper reports follows from whether it was given the device's effects, even
  // when it has no sources.
  Faulted bare({}, false);
  EXPECT_EQ(bare.faulty().reach(), FaultReach::kAnyPlatform);
  Faulted full({});
  EXPECT_EQ(full.faulty().reach(), FaultReach::kAll);
}

}  // namespace
}  // namespace pelmot::platform::sim
