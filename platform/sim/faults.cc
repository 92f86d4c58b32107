// Fault schedules: what each kind of fault means, reading the rules,
// counting the calls they apply to, and drawing faults at random from a
// seed.

#include "platform/sim/faults.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/json_reader.h"
#include "platform/sim/scene.h"
#include "platform/sim/scene_file.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

// Longest delay and latest time a rule may give: beyond it the clock
// arithmetic would overflow (the scene's own limit).
constexpr double kMaxSeconds = 1e7;
// Bounds "call" and "every". It lies below 2^53, so a double holds it exactly and the range test
// on floats in count() loses nothing.
constexpr std::uint64_t kMaxCount = 1000000000000ULL;

// Takes only a string with at least one character. Whether such an app is installed is not looked
// at here; unknownFaultApp checks that against the scene's list.
std::string bundle(const JsonAt& value) {
  if (!value.json().is_string() || value.json().get<std::string>().empty()) {
    // Must not return: the line after this block reads the value as a string whatever it is.
    value.fail("a bundle identifier");
  }
  return value.json().get<std::string>();
}

double seconds(const JsonAt& value) {
  const nlohmann::json& v = value.json();
  // Written as !(x >= 0) rather than x < 0 so that NaN, which JSON made in code can hold, is
  // refused too. Both ends are allowed: 0 and 10000000 pass.
  if (!v.is_number() || !(v.get<double>() >= 0) ||
      v.get<double>() > kMaxSeconds) {
    value.fail("a number of seconds from 0 to 10000000");
  }
  return v.get<double>();
}

// Accepts an integer however the JSON stores it, with both ends of the range included. For low 1
// and high 10, 3 and 3.0 both give 3, while 0, -1, 3.5 and "3" all reach the failure at the end.
std::uint64_t count(const JsonAt& value, std::uint64_t low,
                    std::uint64_t high) {
  const nlohmann::json& v = value.json();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n >= low && n <= high) return n;
  } else if (v.is_number_integer()) {
    // Read from text, a positive integer is unsigned; made in code, not.
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, since a negative number turned unsigned would wrap round
    // to a huge one.
    if (n >= 0 && static_cast<std::uint64_t>(n) >= low &&
        static_cast<std::uint64_t>(n) <= high) {
      return static_cast<std::uint64_t>(n);
    }
  } else if (v.is_number_float()) {
    // 3.0 is written by some generators for 3.
    const double d = v.get<double>();
    // The range is tested before the conversion below, because converting a double that the
    // integer type cannot hold is undefined. The floor test refuses fractions such as 3.5.
    if (std::isfinite(d) && d == std::floor(d) && d >= double(low) &&
        d <= double(high)) {
      return static_cast<std::uint64_t>(d);
    }
  }
  // No return follows, so this call has to leave the function by itself. The message gives the
  // limits the caller passed in.
  value.fail("an integer from " + std::to_string(low) + " to " +
             std::to_string(high));
}

// For kinds that have no details. A rule saying false is an error, not a rule that does nothing,
// so a switched-off fault has to be taken out of the list.
void mustBeTrue(const JsonAt& value) {
  if (!value.json().is_boolean() || !value.json().get<bool>()) {
    value.fail("true");
  }
}

// A missing key and a value that is not a string both give "". So does a node that is not an
// object, as the null node of other kinds, because find then gives end().
std::string nodeText(const json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : "";
}

// What a chaos draw of a fault's details has to go by.
struct ChaosDraw {
  // Held by reference, so a ChaosDraw must not outlive the one faultsFor call that builds it.
  const SeenCall& call;
  // The generator made for this one fault, not the source's own, so a draw function may take as
  // many numbers as it likes without shifting later calls.
  std::mt19937_64& random;
  const Rect& screen;
  bool home;  // the call is on the home screen's app
};

// ------------------------------------------------------- each kind's parts

// How a kind is read from its rule's value `what`.
void readFail(const JsonAt& what, Fault& fault) {
  const nlohmann::json& v = what.json();
  // An empty string is refused, as an empty description already has a meaning: it is what plain
  // true leaves behind, and faultDescription then supplies the usual text.
  if (v.is_string() && !v.get<std::string>().empty()) {
    fault.description = v.get<std::string>();
  } else if (!v.is_boolean() || !v.get<bool>()) {
    what.fail("true or the issue's description");
  }
}
void readDelay(const JsonAt& what, Fault& fault) {
  fault.seconds = seconds(what);
}
void readTrue(const JsonAt& what, Fault&) { mustBeTrue(what); }
void readKeep(const JsonAt& what, Fault& fault) {
  // May be more than a call types, since the length is not known yet; settleKeep cuts it down. 0
  // is valid and keeps nothing.
  fault.keep = static_cast<std::size_t>(count(what, 0, 1000000000));
}
void readShow(const JsonAt& what, Fault& fault) {
  (void)readNode(what);
  // readNode ran only for its checks and its result is dropped. The fault carries the JSON itself,
  // the form in which showNode takes the node and settleShow reads its type, label and identifier.
  fault.node = what.json();
}
void readState(const JsonAt& what, Fault& fault) {
  // The range check makes the cast sound: numbers outside 0 to 4 fail before they can become an
  // AppState.
  fault.state = static_cast<AppState>(count(what, 0, 4));
}

// Which calls chaos draws a kind for, beyond those it applies to.
bool anyCall(const SeenCall&) { return true; }
// Typing nothing keeps nothing to cut.
bool typesSomething(const SeenCall& call) { return call.characters > 0; }
// The home screen does not quit.
bool notHome(const SeenCall& call) { return call.app != kSpringboard; }

// How chaos draws a kind's details.
void drawNothing(const ChaosDraw&, Fault&) {}
void drawDelay(const ChaosDraw& from, Fault& fault) {
  // Rounded to whole milliseconds, which keeps the record short: a draw of 1.23456 becomes
  // 1234.56, then 1235, then 1.235 seconds.
  fault.seconds = std::round(std::uniform_real_distribution<double>(
                                 0.1, ChaosSource::kLongestDelay)(from.random) *
                             1000) /
                  1000;
}
void drawKeep(const ChaosDraw& from, Fault& fault) {
  // The top is one less than what is typed, so at least one character is lost: 5 characters give 0
  // to 4. With 0 characters the subtraction would wrap round, which is why the kind's row uses
  // typesSomething to keep such calls away.
  fault.keep = std::uniform_int_distribution<std::size_t>(
      0, from.call.characters - 1)(from.random);
}
void drawShow(const ChaosDraw& from, Fault& fault) {
  // On the home screen's app the choice is fixed to the alert and no number is drawn; elsewhere
  // alert and sheet are equally likely. The sheet leaves "in" unset, so faultPlace puts it in the
  // app that was called.
  if (from.home || std::uniform_int_distribution<int>(0, 1)(from.random) == 0) {
    fault.node = ChaosSource::alertNode(from.screen);
    fault.in = kSpringboard;
  } else {
    fault.node = ChaosSource::sheetNode(from.screen);
  }
}
// From the foreground, background and quitting are equally likely. From any other state there is
// one outcome and nothing is drawn.
void drawState(const ChaosDraw& from, Fault& fault) {
  // An app in front leaves it (to the background, or quits); one that left
  // comes back, as a user reopening it would make it.
  fault.state = from.call.appState != AppState::kRunningForeground
                    ? AppState::kRunningForeground
                : std::uniform_int_distribution<int>(0, 1)(from.random) == 0
                    ? AppState::kRunningBackground
                    : AppState::kNotRunning;
}

// What a kind leaves of the call and adds to its record; true when the call
// ends here.
bool settleFail(const Fault& fault, const FaultMeeting& meeting, json& event,
                FaultVerdict& verdict, std::optional<std::string>& issue) {
  const std::string description =
      faultDescription(fault, meeting.call, meeting.app);
  // The rule's text may quote what is being typed: the record shows it as
  // the device's own issues do, masked.
  event["description"] = decodeUtf8(
      meeting.text ? maskedText(description, *meeting.text) : description);
  // A snapshot reports its failure through the verdict's error, the other calls through an issue.
  // Both get the description as it stands; the masking above is for the record alone.
  if (meeting.call == FaultCall::kSnapshot) {
    verdict.error = description;
  } else {
    issue = description;
  }
  verdict.proceed = false;
  return true;
}
bool settleDelay(const Fault& fault, const FaultMeeting&, json& event,
                 FaultVerdict&, std::optional<std::string>&) {
  // Only the record is made here; the waiting is done by actDelay. Returning false lets the call
  // go on after the delay.
  event["seconds"] = fault.seconds;
  return false;
}
bool settleLose(const Fault&, const FaultMeeting&, json&, FaultVerdict& verdict,
                std::optional<std::string>&) {
  // The call is dropped with neither error nor issue set, which is what sets "lose" apart from
  // "fail": the caller sees a touch or key that seems to have worked.
  verdict.proceed = false;
  return true;
}
bool settleUnfocus(const Fault&, const FaultMeeting& meeting, json& event,
                   FaultVerdict&, std::optional<std::string>&) {
  event["in"] = decodeUtf8(meeting.in);
  return false;
}
bool settleKeep(const Fault& fault, const FaultMeeting& meeting, json& event,
                FaultVerdict& verdict, std::optional<std::string>&) {
  const std::size_t characters = meeting.characters;
  // The smallest limit wins when several keep faults meet one call. With 8 characters and rules
  // keeping 3 and then 5, the first gives min(3, 8, 8) = 3 and the second min(5, 3, 8) = 3, so a
  // later rule cannot give back what an earlier one cut.
  const std::size_t kept =
      std::min({fault.keep, verdict.keep.value_or(characters), characters});
  verdict.keep = kept;
  event["kept"] = kept;
  event["characters"] = characters;
  return false;
}
bool settleShow(const Fault& fault, const FaultMeeting& meeting, json& event,
                FaultVerdict&, std::optional<std::string>&) {
  event["in"] = decodeUtf8(meeting.in);
  // Only these three parts go into the record, not the node's frame or children. A part the rule
  // left out is written as "".
  event["node"] = {
      {"type", decodeUtf8(nodeText(fault.node, "type"))},
      {"label", decodeUtf8(nodeText(fault.node, "label"))},
      {"identifier", decodeUtf8(nodeText(fault.node, "identifier"))}};
  return false;
}
bool settleState(const Fault& fault, const FaultMeeting& meeting, json& event,
                 FaultVerdict&, std::optional<std::string>&) {
  event["in"] = decodeUtf8(meeting.in);
  event["state"] = static_cast<int>(fault.state);
  return false;
}

// What a kind makes the platform or the device do, in `in`.
struct Acting {
  const Fault& fault;
  const std::string& in;
  Platform& platform;
  FaultEffects* effects;  // present for the kinds that need it
  // The event to write if acting fails. It refers to actFault's own copy, so actShow may change it
  // and move it away.
  json& failed;
};
void actNot(const Acting&) {}
void actDelay(const Acting& on) {
  // Waits through the platform's own sleep rather than the thread's, so the platform decides how
  // the time passes.
  on.platform.sleepForTimeInterval(on.fault.seconds);
}
// Uses effects without a null test, as actState and actShow do. Their rows say needsEffects, and a
// caller must pass over such kinds when it has no effects.
void actUnfocus(const Acting& on) { on.effects->dropFocus(on.in); }
void actState(const Acting& on) {
  on.effects->setAppState(on.in, on.fault.state);
}
void actShow(const Acting& on) {
  Status shown = on.effects->showNode(on.in, on.fault.node);
  // A node the device refuses does not stop the call: the reason is added to the event and written
  // to the device's record.
  if (!shown.ok()) {
    on.failed["error"] = decodeUtf8(shown.error().message);
    on.effects->recordEvent(std::move(on.failed));
  }
}

// Calls as a set, one bit each.
using CallSet = unsigned;
constexpr CallSet callBit(FaultCall call) {
  return 1u << static_cast<unsigned>(call);
}
// The lowest kFaultCalls bits set: with the six calls named below, (1 << 6) - 1 = 63.
constexpr CallSet kEveryCall = (1u << kFaultCalls) - 1;
constexpr CallSet kTouchesAndKeys =
    callBit(FaultCall::kTap) | callBit(FaultCall::kDrag) |
    callBit(FaultCall::kKey) | callBit(FaultCall::kText);

// ------------------------------------------------------------ the kinds

// What each kind of fault is, in the order of FaultKind: its word, the calls
// it applies to, whether "in" names where it acts, whether it needs the
// device's effects, and how it is read, drawn at random and applied.
struct KindRow {
  FaultKind kind;
  std::string_view name;
  // Checked when a rule is read and again when chaos picks a kind, so a fault from either source
  // meets only calls in this set.
  CallSet calls;
  bool takesIn;
  // Read by reaches(), which hides these kinds from rules and chaos when only the bare platform is
  // there.
  bool needsEffects;
  void (*read)(const JsonAt& what, Fault& fault);
  // Asked by chaos alone. A schedule's rule may still keep text of an empty call or change the
  // home screen's state.
  bool (*drawnFor)(const SeenCall& call);
  void (*draw)(const ChaosDraw& from, Fault& fault);
  // Settling only fills in the verdict, the record and the issue. What touches the platform or
  // device is left to act, so the two can be run apart.
  bool (*settle)(const Fault& fault, const FaultMeeting& meeting, json& event,
                 FaultVerdict& verdict, std::optional<std::string>& issue);
  void (*act)(const Acting& on);
};

// The one place that defines a kind: the rule keys, the messages, the reading and the chaos draws
// all follow from it. Chaos picks by position among the rows that fit, so a new row or a wider
// call set changes which faults an existing seed gives.
constexpr KindRow kKindRows[] = {
    {FaultKind::kFail, "fail", kEveryCall & ~callBit(FaultCall::kState), false,
     false, readFail, anyCall, drawNothing, settleFail, actNot},
    {FaultKind::kDelay, "delay", kEveryCall, false, false, readDelay, anyCall,
     drawDelay, settleDelay, actDelay},
    {FaultKind::kLose, "lose", kTouchesAndKeys, false, false, readTrue, anyCall,
     drawNothing, settleLose, actNot},
    {FaultKind::kUnfocus, "unfocus", kEveryCall, true, true, readTrue, anyCall,
     drawNothing, settleUnfocus, actUnfocus},
    {FaultKind::kKeep, "keep", callBit(FaultCall::kText), false, true, readKeep,
     typesSomething, drawKeep, settleKeep, actNot},
    {FaultKind::kShow, "show", kEveryCall, true, true, readShow, anyCall,
     drawShow, settleShow, actShow},
    {FaultKind::kState, "state", kEveryCall, true, true, readState, notHome,
     drawState, settleState, actState},
};
static_assert(std::size(kKindRows) == kFaultKinds);

// Run by the compiler, because rowOf and faultKindName use a kind's number as the index. With two
// rows swapped, a rule would be read as one kind and carried out as another.
constexpr bool rowsInKindOrder() {
  for (std::size_t i = 0; i < std::size(kKindRows); ++i) {
    if (static_cast<std::size_t>(kKindRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rowsInKindOrder(), "one row per kind, in the order of FaultKind");

// Does not check the range, so the kind must be a real one. The public queries below test it
// first; settleFault and actFault rely on their caller.
const KindRow& rowOf(FaultKind kind) {
  return kKindRows[static_cast<std::size_t>(kind)];
}

// The words of the calls, in the order of FaultCall.
constexpr std::string_view kCallNames[] = {"snapshot", "tap",  "drag",
                                           "key",      "text", "state"};
static_assert(std::size(kCallNames) == kFaultCalls);

// The keys a rule may have: when it applies, what it does, and "in".
constexpr std::array<std::string_view, 7 + kFaultKinds> ruleKeys() {
  // Of the 14 slots, the words here take 0 to 5, the seven kinds 6 to 12 and "in" the last. The
  // size has to match exactly, as a slot left over would make the empty string an accepted key.
  std::array<std::string_view, 7 + kFaultKinds> keys = {
      "on", "app", "call", "every", "from", "until"};
  for (std::size_t i = 0; i < kFaultKinds; ++i) keys[6 + i] = kKindRows[i].name;
  keys.back() = "in";
  return keys;
}
constexpr auto kRuleKeys = ruleKeys();

// `words` as a message lists them: "a, b and c" (`last` " and " or " or "),
// each in quotes when `quoted`.
std::string listed(const std::vector<std::string_view>& words,
                   std::string_view last, bool quoted) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // `last` goes before the final word only: three words give "a, b and c", two give "a and b",
    // and a single word gets no separator.
    if (i > 0) out += i + 1 == words.size() ? last : ", ";
    if (quoted) out += '"';
    out += words[i];
    if (quoted) out += '"';
  }
  return out;
}

std::vector<std::string_view> callNames(CallSet calls) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kFaultCalls; ++i) {
    // Bit i stands for the call at place i in kCallNames, the same numbering callBit uses.
    if (calls & (1u << i)) names.push_back(kCallNames[i]);
  }
  return names;
}

// The names of the kinds `pick` chooses, in the order of FaultKind.
template <typename Pick>
std::vector<std::string_view> kindNames(Pick pick) {
  std::vector<std::string_view> names;
  for (const KindRow& row : kKindRows) {
    if (pick(row)) names.push_back(row.name);
  }
  return names;
}

bool reaches(const KindRow& row, FaultReach reach) {
  return reach == FaultReach::kAll || !row.needsEffects;
}

// The match is exact, case included; an unknown word gives nothing and leaves the message to the
// caller.
std::optional<FaultCall> callNamed(std::string_view name) {
  for (std::size_t i = 0; i < kFaultCalls; ++i) {
    if (kCallNames[i] == name) return static_cast<FaultCall>(i);
  }
  return std::nullopt;
}

// ------------------------------------------------------------ reading

// When a rule applies: its call, app, numbers and times.
void readWhen(const JsonAt& value, FaultRule& parsed) {
  // Built from the table of names and used both when "on" is missing and when it is wrong, so the
  // two messages cannot drift apart.
  const std::string calls = listed(callNames(kEveryCall), " or ", false);
  const JsonAt on = value.required("on", "a rule needs \"on\": " + calls);
  std::optional<FaultCall> call = on.json().is_string()
                                      ? callNamed(on.json().get<std::string>())
                                      : std::nullopt;
  if (!call) on.fail(calls);
  parsed.on = *call;
  if (auto app = value.find("app")) parsed.app = bundle(*app);
  if (auto n = value.find("call")) parsed.call = count(*n, 1, kMaxCount);
  if (auto every = value.find("every")) {
    if (parsed.call)
      every->error("a rule takes \"call\" or \"every\", not both");
    // The lower limit of 1 matters beyond the message: faultsFor takes the count modulo this
    // number, and 0 would be a division by zero.
    parsed.every = count(*every, 1, kMaxCount);
  }
  if (auto from = value.find("from")) parsed.from = seconds(*from);
  if (auto until = value.find("until")) {
    parsed.until = seconds(*until);
    // Equal times are refused as well. A rule applies from "from" up to but not including "until",
    // so from 5 until 5 would never apply.
    if (parsed.from && *parsed.until <= *parsed.from) {
      until->fail("a time after \"from\" (" +
                  shownJson(value.find("from")->json()) + ")");
    }
  }
}

// The one thing a rule does, and its value, checked against the call `on`
// it meets and the kinds `reach` takes.
std::pair<const KindRow*, JsonAt> kindOf(const JsonAt& value, FaultCall on,
                                         FaultReach reach) {
  // Looks for the kinds in table order, not in the order the rule was written. For {"delay": 1,
  // "fail": true}, "fail" is found first and the error is put on "delay".
  const KindRow* kind = nullptr;
  std::optional<JsonAt> what;
  for (const KindRow& candidate : kKindRows) {
    auto found = value.find(candidate.name);
    if (!found) continue;
    if (kind) {
      found->error("a rule does one thing; this one already has \"" +
                   std::string(kind->name) + "\"");
    }
    kind = &candidate;
    what = found;
  }
  if (!kind) {
    value.error(
        "a rule needs one of " +
        listed(kindNames([](const KindRow&) { return true; }), " or ", true));
  }
  // Refused on reading, since a rule such as "keep" on a tap would otherwise sit in the schedule
  // and have nothing to act on.
  if (!(kind->calls & callBit(on))) {
    what->error("\"" + std::string(kind->name) + "\" applies to " +
                listed(callNames(kind->calls), " and ", false) + ", not to " +
                std::string(faultCallName(on)));
  }
  // Comes after the call check, so a rule wrong in both ways is told about the call first.
  if (!reaches(*kind, reach)) {
    what->error("\"" + std::string(kind->name) +
                "\" needs the simulated device; over this platform a rule "
                "does " +
                listed(kindNames([reach](const KindRow& row) {
                         return reaches(row, reach);
                       }),
                       " or ", true));
  }
  return {kind, *what};
}

FaultRule rule(const JsonAt& value, FaultReach reach) {
  if (!value.json().is_object()) value.fail("a rule (an object)");
  // An unknown key is an error rather than ignored, so a misspelt "untill" cannot turn a limited
  // rule into one that runs on.
  value.onlyKeys(kRuleKeys);
  FaultRule parsed;
  readWhen(value, parsed);
  // Needs parsed.on, so readWhen has to come first.
  const auto [kind, what] = kindOf(value, parsed.on, reach);
  parsed.fault.kind = kind->kind;
  kind->read(what, parsed.fault);
  if (auto in = value.find("in")) {
    // The kind must be known by now, as only some kinds act in an app that can be chosen. Without
    // "in" the place is left open and faultPlace settles it for each call.
    if (!kind->takesIn) {
      // Listed by name, as a reader looks them up.
      std::vector<std::string_view> takers =
          kindNames([](const KindRow& row) { return row.takesIn; });
      std::sort(takers.begin(), takers.end());
      in->error("\"in\" goes with " + listed(takers, " or ", true));
    }
    parsed.fault.in = bundle(*in);
  }
  return parsed;
}

// The default issue of a call that fails, as the framework words such.
std::string usualDescription(FaultCall call, const std::string& app) {
  switch (call) {
    case FaultCall::kSnapshot:
      return "cannot snapshot '" + app +
             "': the snapshot failed (injected fault)";
    case FaultCall::kTap:
      return "Failed to tap: the event was not delivered to '" + app +
             "' (injected fault)";
    case FaultCall::kDrag:
      return "Failed to drag: the event was not delivered to '" + app +
             "' (injected fault)";
    case FaultCall::kKey:
    case FaultCall::kText:
      return "Failed to synthesize key events for '" + app +
             "': the keyboard did not respond (injected fault)";
    // "fail" does not apply to state reads, so this case only leads to the plain text below. There
    // is no default label, which lets a compiler warn when a call is added without a text.
    case FaultCall::kState:
      break;
  }
  return "injected fault";
}

}  // namespace

std::string_view faultCallName(FaultCall call) {
  const auto i = static_cast<std::size_t>(call);
  // A number outside the enum gives an empty name instead of reading past the table.
  return i < kFaultCalls ? kCallNames[i] : "";
}

std::string_view faultKindName(FaultKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kFaultKinds ? kKindRows[i].name : "";
}

bool faultApplies(FaultKind kind, FaultCall call) {
  // The range test has to stand first, because rowOf indexes the table without one.
  return static_cast<std::size_t>(kind) < kFaultKinds &&
         (rowOf(kind).calls & callBit(call)) != 0;
}

bool faultNeedsEffects(FaultKind kind) {
  return static_cast<std::size_t>(kind) < kFaultKinds &&
         rowOf(kind).needsEffects;
}

std::string faultDescription(const Fault& fault, FaultCall call,
                             const std::string& app) {
  return fault.description.empty() ? usualDescription(call, app)
                                   : fault.description;
}

std::string faultPlace(const Fault& fault, const std::string& app) {
  // A place the fault names wins over everything else. Without one, an alert goes to the home
  // screen's app, and other nodes and kinds act in the app that was called.
  if (fault.in) return *fault.in;
  const bool alert =
      fault.kind == FaultKind::kShow && nodeText(fault.node, "type") == "alert";
  return alert ? std::string(kSpringboard) : app;
}

bool settleFault(const Fault& fault, const FaultMeeting& meeting, json& event,
                 FaultVerdict& verdict, std::optional<std::string>& issue) {
  return rowOf(fault.kind).settle(fault, meeting, event, verdict, issue);
}

void actFault(const Fault& fault, const FaultMeeting& meeting,
              Platform& platform, FaultEffects* effects, json failed) {
  // `failed` is taken by value so that actShow can add to it and move it on without touching the
  // caller's event. `effects` may be null only for kinds that do not need it.
  rowOf(fault.kind).act(Acting{fault, meeting.in, platform, effects, failed});
}

// ---------------------------------------------------------------- schedule

FaultSchedule::FaultSchedule(std::vector<FaultRule> rules)
    : rules_(std::move(rules)), counts_(rules_.size(), 0) {}

std::vector<ChosenFault> FaultSchedule::faultsFor(const SeenCall& call) {
  std::vector<ChosenFault> chosen;
  // Held for the whole pass, so calls from several threads each get their own number from every
  // rule.
  MutexLock hold(lock_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (rule.on != call.call) continue;
    if (rule.app && *rule.app != call.app) continue;
    if (rule.from && call.time < *rule.from) continue;
    if (rule.until && call.time >= *rule.until) continue;
    // Each rule counts for itself, and only the calls that passed all the tests above. With "on":
    // "tap", "from": 5 and "call": 2, taps at 1, 6 and 7 seconds are uncounted, first and second,
    // so the one at 7 is hit.
    const std::uint64_t n = ++counts_[i];
    // "call" hits once, at that number; "every": 3 hits at 3, 6, 9 and so on; a rule with neither
    // hits each call it counts.
    const bool hit = rule.call    ? n == *rule.call
                     : rule.every ? n % *rule.every == 0
                                  : true;
    if (!hit) continue;
    // The search goes on after a hit, so one call can meet several faults, in the order of the
    // rules. The record names the rule by its place in the list, from 0.
    chosen.push_back(ChosenFault{rule.fault, n, json{{"rule", i}}});
  }
  return chosen;
}

// ---------------------------------------------------------------- chaos

ChaosSource::ChaosSource(std::uint64_t seed, double rate, Rect screen,
                         FaultReach reach)
    : seed_(seed),
      rate_(std::isfinite(rate) ? std::clamp(rate, 0.0, 1.0) : 0.0),
      screen_(screen),
      reach_(reach),
      random_(seed) {}

json ChaosSource::alertNode(const Rect& screen) {
  // Centred, and narrowed to fit a small screen. On a 390 by 844 screen at the origin the width is
  // 286, x is (390 - 286) / 2 = 52 and y is (844 - 200) / 2 = 322.
  const double width = std::min(286.0, screen.width);
  const double x = screen.x + (screen.width - width) / 2;
  const double y = screen.y + std::max(0.0, (screen.height - 200) / 2);
  return {{"type", "alert"},
          {"identifier", kAlertIdentifier},
          {"label", "Something went wrong"},
          {"frame", {x, y, width, 200}},
          {"children",
           {{{"type", "staticText"},
             {"label", "Something went wrong"},
             {"frame", {x + 16, y + 20, std::max(0.0, width - 32), 40}}},
            {{"type", "button"},
             {"label", "OK"},
             {"identifier", "faultAlertOK"},
             {"frame", {x, y + 156, width, 44}},
             {"on_tap", {{{"dismiss", true}}}}}}}};
}

json ChaosSource::sheetNode(const Rect& screen) {
  // Set against the bottom edge at full width. On a screen 844 high the sheet is 360 high from y
  // 484, and its button runs from 784 to 828, leaving 16 below it.
  const double height = std::min(360.0, screen.height);
  const double y = screen.y + screen.height - height;
  return {{"type", "sheet"},
          {"identifier", kSheetIdentifier},
          {"frame", {screen.x, y, screen.width, height}},
          {"children",
           {{{"type", "staticText"},
             {"label", "Try our new look"},
             {"frame",
              {screen.x + 16, y + 24, std::max(0.0, screen.width - 32), 40}}},
            {{"type", "button"},
             {"label", "Not Now"},
             {"identifier", "faultSheetNotNow"},
             {"frame",
              {screen.x + 16, y + height - 60, std::max(0.0, screen.width - 32),
               44}},
             {"on_tap", {{{"dismiss", true}}}}}}}};
}

std::vector<ChosenFault> ChaosSource::faultsFor(const SeenCall& call) {
  MutexLock hold(lock_);
  // Counted per call type over all apps, and before the draw, so calls that meet no fault are
  // numbered too.
  const std::uint64_t n = ++counts_[static_cast<std::size_t>(call.call)];
  // Two draws per call whatever happens, so that one call's fault does not
  // shift the draws of the calls after it.
  const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
  // Seeds a separate generator for the details. The kinds need different amounts of randomness,
  // and taking it from random_ would make later calls depend on which kind was picked.
  const std::uint64_t detail = random_();
  // At rate 0 no roll is small enough. The constructor has already turned NaN and infinite rates
  // into 0.
  if (!(roll < rate_)) return {};

  std::vector<const KindRow*> kinds;
  for (const KindRow& row : kKindRows) {
    // Leaves the kinds that suit this call, each equally likely. For a tap over a plain platform
    // these are fail, delay and lose; for a state read there, delay alone.
    if ((row.calls & callBit(call.call)) && row.drawnFor(call) &&
        reaches(row, reach_)) {
      kinds.push_back(&row);
    }
  }
  if (kinds.empty()) return {};
  std::mt19937_64 draw(detail);
  const KindRow& row = *kinds[std::uniform_int_distribution<std::size_t>(
      0, kinds.size() - 1)(draw)];
  Fault fault;
  fault.kind = row.kind;
  row.draw(ChaosDraw{call, draw, screen_, call.app == kSpringboard}, fault);
  // At most one fault per call, unlike a schedule. The record carries the seed, which is what a
  // repeat of the run needs.
  return {ChosenFault{std::move(fault), n, json{{"chaos", seed_}}}};
}

// ---------------------------------------------------------------- reading

std::vector<FaultRule> readFaultRules(const JsonAt& list, FaultReach reach) {
  std::vector<FaultRule> rules;
  // The order is kept, since a rule's place in the list is the number its faults are recorded
  // under.
  for (const JsonAt& item : list.items("a list of rules")) {
    rules.push_back(rule(item, reach));
  }
  return rules;
}

Result<std::vector<FaultRule>> parseFaultRules(const json& value,
                                               const std::string& name,
                                               const std::string& path,
                                               FaultReach reach) {
  return readJson(name + ": ",
                  [&] { return readFaultRules(JsonAt(value, path), reach); });
}

Result<std::vector<FaultRule>> parseFaultFile(const std::string& text,
                                              const std::string& name,
                                              FaultReach reach) {
  return readJson(name + ": ", [&] {
    const json value = parseJson(text);
    const JsonAt file(value);
    if (!value.is_object()) file.fail("an object with \"faults\"");
    // "$schema" is let through so that editors can check the file, but nothing reads it.
    file.onlyKeys({"$schema", "faults"});
    return readFaultRules(
        file.required("faults",
                      "a fault file needs \"faults\", the list of rules"),
        reach);
  });
}

Result<std::vector<FaultRule>> readFaultFile(const std::string& path,
                                             FaultReach reach) {
  Result<std::string> text = readBoundedFile(path, kFaultFile);
  // A file that cannot be read ends here with the reader's own error; after that the path serves
  // as the name in messages.
  if (!text.ok()) return text.error();
  return parseFaultFile(*text, path, reach);
}

// Kept apart from reading, because rules can be read before the scene's apps are known. Gives the
// first unknown name, trying "app" before "in" in each rule, and nothing when all are found.
std::optional<JsonError> unknownFaultApp(
    const std::vector<FaultRule>& rules,
    const std::vector<std::string>& bundles, const std::string& path) {
  auto installed = [&](const std::string& bundle) {
    return std::find(bundles.begin(), bundles.end(), bundle) != bundles.end();
  };
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The place in the list becomes part of the error's path, so the message leads to the very
    // rule and key.
    const std::string rulePath = jsonPath(path, i);
    if (rules[i].app && !installed(*rules[i].app)) {
      return JsonError{
          jsonPath(rulePath, "app"),
          decodeUtf8("no app \"" + *rules[i].app + "\" in the scene")};
    }
    if (rules[i].fault.in && !installed(*rules[i].fault.in)) {
      return JsonError{
          jsonPath(rulePath, "in"),
          decodeUtf8("no app \"" + *rules[i].fault.in + "\" in the scene")};
    }
  }
  return std::nullopt;
}

// Reads a seed with an optional rate, as in "7" or "7,0.25". Without a comma, substr takes the
// whole text as the seed.
std::optional<ChaosSetting> parseChaos(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::string_view seedWord = text.substr(0, comma);
  // 20 digits are enough for the largest 64-bit number, 18446744073709551615; longer words are
  // refused even if they start with zeros.
  if (seedWord.empty() || seedWord.size() > 20) return std::nullopt;
  std::uint64_t seed = 0;
  for (char c : seedWord) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed. With seed
    // 1844674407370955161, a next digit of 5 gives a limit of the same number and passes, while 6
    // gives a limit one lower and is refused.
    if (seed > (UINT64_MAX - digit) / 10) return std::nullopt;
    seed = seed * 10 + digit;
  }
  ChaosSetting setting;
  setting.seed = seed;
  if (comma != std::string_view::npos) {
    const std::optional<double> rate = parseDouble(text.substr(comma + 1));
    // Written so that NaN fails too. 0 and 1 are both allowed; "7,1.5" is refused rather than cut
    // to 1.
    if (!rate || !(*rate >= 0 && *rate <= 1)) return std::nullopt;
    setting.rate = *rate;
  }
  return setting;
}

}  // namespace pelmot::platform::sim
