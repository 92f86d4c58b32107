// Each command's own reply to each kind of fault: the bodies run as the
// runner's job runs them, over the fault wrapper around a small notes app,
// and what the app holds afterwards. Seeded chaos gives the same replies
// and faults again for the same seed.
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
#include "platform/sim/fault_device.h"
#include "platform/sim/faults.h"
#include "screen/read_app.h"
#include "screen/tap_app.h"
#include "system/alert.h"
#include "system/sheet.h"
#include "tests/support/scenes.h"
#include "tests/support/test_support.h"

namespace pelmot::runner {
namespace {

using command::Reply;
using nlohmann::json;
using platform::Application;
using platform::AppState;
using platform::ElementType;
using platform::Platform;
using platform::sim::ChaosSource;
using platform::sim::FaultDevice;
using platform::sim::FaultSchedule;
using platform::sim::FaultSource;
using platform::sim::parseFaultRules;
using platform::sim::SimDevice;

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
constexpr const char* kAlert = pelmot::testing::kFaultAlert;
// The node a "show" rule puts up as a sheet. A row that uses it reads it back with `read-sheet` as
// the sheet `rate`, whose one button is "Not Now".
constexpr const char* kSheet = pelmot::testing::kFaultSheet;

// Has to equal the bundle in kScene and in the command lines below, since the checks look up the
// same app on the bare device.
constexpr char kNotes[] = "com.example.notes";
// The cause four typing rows expect inside the parentheses of their error. It is spliced into JSON
// text as it stands, so it must hold no quote or backslash.
constexpr char kNoFocus[] =
    "Neither element nor any descendant has keyboard focus.";

// The runner's side of a command body, over the fault device.
class FaultContext : public command::CommandContext {
 public:
  // `sources` decide which calls go wrong. The springboard handle comes from the fault device and
  // not from `*device_`, so that calls on an alert's buttons can fail too, as the row "a tap on an
  // alert fails" needs.
  FaultContext(std::unique_ptr<SimDevice> device,
               std::vector<std::shared_ptr<FaultSource>> sources)
      : device_(std::move(device)),
        faulty_(*device_, std::move(sources)),
        springboard_(faulty_.application("com.apple.springboard")) {
    // The hook keeps the latest issue text where issue() hands it to the body. It captures `this`,
    // so the context must stay at one address; its unique_ptr member and its own destructor leave
    // it neither copyable nor movable.
    faulty_.setIssueHook([this](const std::string& d) { issue_ = d; });
  }
  // Members go in reverse order, so `issue_` is destroyed before `faulty_`. Without the hook taken
  // off first, an issue raised during teardown would write to a string that is gone.
  ~FaultContext() override { faulty_.setIssueHook({}); }

  // Bodies get the fault wrapper here, never the bare device, so what they do to the app passes
  // the fault sources.
  Platform& platform() override { return faulty_; }
  Application& springboard() override { return *springboard_; }
  void mark(std::string_view) override {}
  std::optional<std::string>& issue() override { return issue_; }
  // Not part of CommandContext: run() passes it to `read-sheet` by itself, through a getter.
  const std::set<std::string>& notNowTitles() { return notNow_; }

  // The bare device under the wrapper. Checks read through it, because a look through `faulty_`
  // could meet a rule itself: with "snapshot" set to fail on every call, the check would fail
  // along with the command.
  SimDevice& device() { return *device_; }
  FaultDevice& faulty() { return faulty_; }

 private:
  // The order of these members matters: `faulty_` refers to `*device_` and `springboard_` is made
  // by `faulty_`, so each must be declared after the one it needs. Destruction then runs the other
  // way round.
  std::unique_ptr<SimDevice> device_;
  FaultDevice faulty_;
  std::shared_ptr<Application> springboard_;
  std::optional<std::string> issue_;
  // The titles that count as declining a sheet. The sheet row gets `"not_now": "Not Now"` because
  // its button's label is in this set.
  std::set<std::string> notNow_{"Not Now"};
};

// Builds a context whose only fault source is the schedule in `rules`, a JSON array of rules.
// Returns null when the scene gives no device or the rules are refused, so callers must check it.
// Text that is not JSON at all throws from json::parse instead.
std::unique_ptr<FaultContext> contextWith(const std::string& rules,
                                          const std::string& scene = kScene) {
  auto device = testing::deviceFor(scene);
  if (!device) return nullptr;
  auto parsed = parseFaultRules(json::parse(rules), "rules", "/faults");
  if (!parsed.ok()) {
    // Records the parser's message here, since the null returned next would not tell the caller
    // which rule was refused.
    ADD_FAILURE() << parsed.error().message;
    return nullptr;
  }
  // The context takes a list of sources; a schedule from a row is a list of one, and chaosWalk()
  // passes a random source the same way.
  std::vector<std::shared_ptr<FaultSource>> sources{
      std::make_shared<FaultSchedule>(std::move(parsed.value()))};
  return std::make_unique<FaultContext>(std::move(device), std::move(sources));
}

// Runs one command line through its body, as the runner's job would.
Reply run(FaultContext& context, const std::string& line) {
  // For a line without a space, find() gives npos and substr() then keeps the whole line, so a
  // bare `read` is found as well as `read com.example.notes`.
  const std::string word = line.substr(0, line.find(' '));
  // The word only picks the body. answer() is given the whole line, so splitting and decoding the
  // arguments is left to the command code and tested with it.
  const auto through = [&](const command::Body& body) {
    return command::answer(context, line, body);
  };
  if (word == "read") return through(system::read);
  if (word == "tap") return through(system::tap);
  if (word == "read-sheet") {
    // readSheetWith() wants a getter for the titles as a third argument, which the Body signature
    // has no place for, so this lambda binds it. The `auto&` return type matters: a plain lambda
    // would return a copy of the set.
    return through([&context](command::CommandContext& at,
                              const command::Arguments& arguments) {
      return system::readSheetWith(
          at,
          arguments, [&context]() -> auto& { return context.notNowTitles(); });
    });
  }
  if (word == "tap-sheet") return through(system::tapSheet);
  if (word == "read-app") return through(screen::readApp);
  if (word == "tap-app") return through(screen::tapApp);
  if (word == "swipe-app") return through(gestures::swipeApp);
  if (word == "type-app") return through(gestures::typeApp);
  // A mistyped word in a row is a test failure, not a silent pass; the caller then gets a null
  // JSON value, which has no "ok" either.
  ADD_FAILURE() << "no body for " << line;
  return Reply();
}

// The keys of `reply` named in `keys`, to compare against a literal.
Reply only(const Reply& reply, const std::vector<std::string>& keys) {
  // Starts as an object, so that a reply with none of the keys gives `{}` and not null.
  Reply out = Reply::object();
  for (const auto& key : keys) {
    // A key the reply lacks is left out, and the comparison with the literal then fails on it.
    // Reading it without this test is not allowed on a const JSON object. Keys are added in the
    // order of `keys`, so the reply's own order plays no part.
    if (reply.contains(key)) out[key] = reply[key];
  }
  return out;
}

// The device's record cut down to its injected faults, in the order they were recorded, so the
// first element is the first fault of the run.
std::vector<json> faultEvents(SimDevice& device) {
  std::vector<json> out;
  for (const auto& event : device.events()) {
    if (event["event"] == "fault") out.push_back(event);
  }
  return out;
}

// One case of the table: the rules in force, the lines to run, and what must be true afterwards.
// The fields are filled by position, so a new one belongs at the end or every row shifts.
struct Row {
  const char* what;
  // Text of a JSON array. An entry names the kind of call it acts on with "on", may narrow that
  // with "app" or "call", and says what goes wrong.
  std::string rules;
  std::vector<std::string> lines;  // run in order; the last one's reply
  std::string reply;               // compared on the literal's keys
  // What the device holds afterwards: the status label, the title field's
  // text, the page's scroll offset, an alert; empty: not looked at.
  std::string status = "";
  // Unlike `status`, an empty string is a check here: `""` demands an empty field, and only `{}`
  // leaves the field unlooked at.
  std::optional<std::string> title = std::nullopt;
  // True demands exactly one alert on the home screen, false demands none.
  std::optional<bool> alertShown = std::nullopt;
  // Left unset, this still checks something: the record must then hold no fault at all.
  std::optional<std::string> fault = std::nullopt;  // the first fault's did
};

// The four numbers span an area that holds the scene's web view at [0, 220, 390, 280], which is
// why a read that works reports `"web": 1`.
constexpr char kRead[] = "read-app com.example.notes 0,0,390,844";
constexpr char kTapSave[] = "tap-app com.example.notes 0,0,390,844 0 Save";
// The word typed here, "Groceries", is also what the last loop of the test looks for in the
// record; change both together.
constexpr char kType[] =
    "type-app com.example.notes 0,0,390,844 0 Title Groceries";
constexpr char kSwipe[] = "swipe-app com.example.notes 0,0,390,844 0 400";

// Gives the inside of a rule, not a whole one: the caller opens it with `[{"on": "tap", ` and
// closes it with `}]`. `node` is pasted unescaped, so it must be JSON already. A null `in` leaves
// that key out, and must not reach std::string, which cannot be built from null.
std::string show(const char* node, const char* in = nullptr) {
  return std::string(R"("show": )") + node +
         (in ? std::string(R"(, "in": ")") + in + "\"" : "");
}

// GoogleTest finds this by argument lookup, so it has to stay in Row's namespace. A failure then
// names the row by its `what` rather than dumping its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class FaultReplies : public ::testing::TestWithParam<Row> {};

// Runs a row's lines over a fresh device, then checks three things in turn: the last reply, the
// state left in the device, and the recorded faults. The state matters because some replies say
// "ok" although the fault kept the action from having any effect.
TEST_P(FaultReplies, EachFaultGivesTheCommandsOwnReply) {
  const Row& row = GetParam();
  // A new context for each row, so rules that count calls, such as `"call": 4`, start counting
  // with the row's first line.
  auto context = contextWith(row.rules);
  ASSERT_TRUE(context);
  Reply reply;
  // The lines share one context, so a fault met by one is there for the next: in the sheet row the
  // first read brings the sheet up and `read-sheet` describes it. Only the last reply is kept.
  for (const auto& line : row.lines) reply = run(*context, line);
  const Reply expected = Reply::parse(row.reply);
  // The literal chooses what is compared. A row that expects `{"ok": true, "web": 1}` passes
  // whatever else the reply holds, so a key that matters must be written in the row.
  std::vector<std::string> keys;
  for (const auto& [key, value] : expected.items()) keys.push_back(key);
  EXPECT_EQ(only(reply, keys), expected) << reply.dump();
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  // A missing "ok" counts as true here, because the line before has already reported it.
  if (reply.value("ok", true) == false) {
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
  }
  SimDevice& device = context->device();
  if (!row.status.empty()) {
    // Looks for one text with exactly the wanted label: "Saved" proves that the button's action
    // ran, "Draft" that it did not.
    auto status = device.application(kNotes)
                      ->descendantsMatchingType(ElementType::kStaticText)
                      ->matchingLabel(row.status);
    EXPECT_EQ(status->count(), 1u) << "status " << row.status;
  }
  if (row.title) {
    // A device that reports no text for the field counts as an empty field.
    EXPECT_EQ(device.fieldText(kNotes, "title").value_or(""), *row.title);
  }
  if (row.alertShown) {
    // The scene's own alert has `"after": 1000`, so that it stays out of these short runs; the one
    // alert counted is the fault's.
    EXPECT_EQ(device.application("com.apple.springboard")->alerts()->count(),
              *row.alertShown ? 1u : 0u);
  }
  const auto faults = faultEvents(device);
  if (row.fault) {
    // Must stop the test and not just note the failure, since the next line reads the first
    // element.
    ASSERT_FALSE(faults.empty());
    // Only the first fault is compared. A rule without "call" can strike again and again, and a
    // row with two rules records more than one kind: where an alert is shown and its button then
    // fails, "show" comes first.
    EXPECT_EQ(faults[0]["did"], *row.fault) << faults[0].dump();
  } else {
    EXPECT_TRUE(faults.empty());
  }
  // Typed text never reaches the record.
  for (const auto& event : device.events()) {
    // Searches the event's whole text, so a leak under any key is found, including through a
    // rule's own message that quotes the word.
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
            R"j({"ok": false, "error": "the button 'OK' could not be tapped (Failed to tap: the event was not delivered to 'com.apple.springboard' (injected fault))"})j",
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
    ::pelmot::testing::NamedByWhat());

// A fixed walk through the scene under chaos: its replies and faults.
std::vector<json> chaosWalk(std::uint64_t seed) {
  // An empty result means the scene gave no device. The test asserts against it, as two empty
  // walks would compare equal.
  auto device = testing::deviceFor(kScene);
  if (!device) return {};
  // Has to come before the context is made: it asks the device for its screen, and the next
  // statement moves the device away.
  std::vector<std::shared_ptr<FaultSource>> sources{
      std::make_shared<ChaosSource>(seed, 0.3, device->screen())};
  FaultContext context(std::move(device), std::move(sources));
  std::vector<json> out;
  // The order gives chaos something to disturb and the walk a way on: `tap 0 OK` and `tap-sheet`
  // try to clear what a fault may have put up, and typing, swiping and tapping follow again.
  // "Not%20Now" is encoded because spaces separate arguments.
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
  // All rounds use the same context, so text, scrolling and leftover alerts carry over, and one
  // early difference shows in later replies too. Four rounds of twelve lines give 48 replies.
  for (int round = 0; round < 4; ++round) {
    for (const auto& line : lines) {
      Reply reply = run(context, line);
      // Names the command in the recorded reply, so that a mismatch shows which step it belongs
      // to.
      reply["line"] = line;
      out.push_back(reply);
    }
  }
  // The record goes in after the replies, so a fault that changed no reply still counts in the
  // comparison.
  for (const auto& event : context.device().events()) out.push_back(event);
  return out;
}

TEST(RepliesUnderFaults, SameSeedGivesTheSameFaultsAndReplies) {
  const auto first = chaosWalk(2024);
  const auto again = chaosWalk(2024);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, again);
  // Guards the check above: if the seed were ignored, equal walks would prove nothing.
  EXPECT_NE(first, chaosWalk(2025));
  std::set<std::string> kinds;
  for (const auto& item : first) {
    // Replies carry no "event" key and fall back to the empty default, so only the faults among
    // the items are counted.
    if (item.value("event", "") == "fault") kinds.insert(item["did"]);
  }
  // Keeps the comparison from passing on a walk with hardly any faults. The number of kinds
  // depends on the seed, the scene and the lines, so a change to one of them may call for another
  // seed.
  EXPECT_GE(kinds.size(), 4u);
}

}  // namespace
}  // namespace pelmot::runner
