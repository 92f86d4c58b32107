// Fault schedules: reading the rules, counting the calls they apply to, and
// drawing faults at random from a seed.

#include "platform/sim/faults.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "platform/json_reader.h"
#include "platform/sim/scene.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

using nlohmann::json;

constexpr std::array<FaultCall, kFaultCalls> kCalls = {
    FaultCall::kSnapshot, FaultCall::kTap,  FaultCall::kDrag,
    FaultCall::kKey,      FaultCall::kText, FaultCall::kState};

constexpr std::array<FaultKind, 7> kKinds = {
    FaultKind::kFail, FaultKind::kDelay, FaultKind::kLose, FaultKind::kUnfocus,
    FaultKind::kKeep, FaultKind::kShow,  FaultKind::kState};

// Longest delay and latest time a rule may give: beyond it the clock
// arithmetic would overflow (the scene's own limit).
constexpr double kMaxSeconds = 1e7;
constexpr std::uint64_t kMaxCount = 1000000000000ULL;

std::string bundle(const JsonAt& value) {
  if (!value.json().is_string() || value.json().get<std::string>().empty()) {
    value.fail("a bundle identifier");
  }
  return value.json().get<std::string>();
}

double seconds(const JsonAt& value) {
  const nlohmann::json& v = value.json();
  if (!v.is_number() || !(v.get<double>() >= 0) ||
      v.get<double>() > kMaxSeconds) {
    value.fail("a number of seconds from 0 to 10000000");
  }
  return v.get<double>();
}

std::uint64_t count(const JsonAt& value, std::uint64_t low,
                    std::uint64_t high) {
  const nlohmann::json& v = value.json();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n >= low && n <= high) return n;
  } else if (v.is_number_integer()) {
    // Read from text, a positive integer is unsigned; made in code, not.
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) >= low &&
        static_cast<std::uint64_t>(n) <= high) {
      return static_cast<std::uint64_t>(n);
    }
  } else if (v.is_number_float()) {
    // 3.0 is written by some generators for 3.
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= double(low) &&
        d <= double(high)) {
      return static_cast<std::uint64_t>(d);
    }
  }
  value.fail("an integer from " + std::to_string(low) + " to " +
             std::to_string(high));
}

void mustBeTrue(const JsonAt& value) {
  if (!value.json().is_boolean() || !value.json().get<bool>()) {
    value.fail("true");
  }
}

std::optional<FaultCall> callNamed(std::string_view name) {
  for (FaultCall call : kCalls) {
    if (faultCallName(call) == name) return call;
  }
  return std::nullopt;
}

// The calls a kind applies to, for the message that refuses it.
std::string callsOf(FaultKind kind) {
  std::vector<std::string_view> names;
  for (FaultCall call : kCalls) {
    if (faultApplies(kind, call)) names.push_back(faultCallName(call));
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// When a rule applies: its call, app, numbers and times.
void readWhen(const JsonAt& value, FaultRule& parsed) {
  const JsonAt on = value.required(
      "on", "a rule needs \"on\": snapshot, tap, drag, key, text or state");
  std::optional<FaultCall> call = on.json().is_string()
                                      ? callNamed(on.json().get<std::string>())
                                      : std::nullopt;
  if (!call) on.fail("snapshot, tap, drag, key, text or state");
  parsed.on = *call;
  if (auto app = value.find("app")) parsed.app = bundle(*app);
  if (auto n = value.find("call")) parsed.call = count(*n, 1, kMaxCount);
  if (auto every = value.find("every")) {
    if (parsed.call)
      every->error("a rule takes \"call\" or \"every\", not both");
    parsed.every = count(*every, 1, kMaxCount);
  }
  if (auto from = value.find("from")) parsed.from = seconds(*from);
  if (auto until = value.find("until")) {
    parsed.until = seconds(*until);
    if (parsed.from && *parsed.until <= *parsed.from) {
      until->fail("a time after \"from\" (" +
                  shownJson(value.find("from")->json()) + ")");
    }
  }
}

// The one thing a rule does, and its value, checked against the call `on`
// it meets.
std::pair<FaultKind, JsonAt> kindOf(const JsonAt& value, FaultCall on) {
  std::optional<FaultKind> kind;
  std::optional<JsonAt> what;
  for (FaultKind candidate : kKinds) {
    auto found = value.find(faultKindName(candidate));
    if (!found) continue;
    if (kind) {
      found->error("a rule does one thing; this one already has \"" +
                   std::string(faultKindName(*kind)) + "\"");
    }
    kind = candidate;
    what = found;
  }
  if (!kind) {
    value.error(
        "a rule needs one of \"fail\", \"delay\", \"lose\", \"unfocus\", "
        "\"keep\", \"show\" or \"state\"");
  }
  if (!faultApplies(*kind, on)) {
    what->error("\"" + std::string(faultKindName(*kind)) + "\" applies to " +
                callsOf(*kind) + ", not to " + std::string(faultCallName(on)));
  }
  return {*kind, *what};
}

// A fault of this kind, read from the rule's value `what` for it.
Fault faultOf(FaultKind kind, const JsonAt& what) {
  Fault fault;
  fault.kind = kind;
  const nlohmann::json& v = what.json();
  switch (kind) {
    case FaultKind::kFail:
      if (v.is_string() && !v.get<std::string>().empty()) {
        fault.description = v.get<std::string>();
      } else if (!v.is_boolean() || !v.get<bool>()) {
        what.fail("true or the issue's description");
      }
      break;
    case FaultKind::kDelay:
      fault.seconds = seconds(what);
      break;
    case FaultKind::kLose:
    case FaultKind::kUnfocus:
      mustBeTrue(what);
      break;
    case FaultKind::kKeep:
      fault.keep = static_cast<std::size_t>(count(what, 0, 1000000000));
      break;
    case FaultKind::kShow:
      (void)readNode(what);
      fault.node = v;
      break;
    case FaultKind::kState:
      fault.state = static_cast<AppState>(count(what, 0, 4));
      break;
  }
  return fault;
}

FaultRule rule(const JsonAt& value) {
  if (!value.json().is_object()) value.fail("a rule (an object)");
  value.onlyKeys({"on", "app", "call", "every", "from", "until", "fail",
                  "delay", "lose", "unfocus", "keep", "show", "state", "in"});
  FaultRule parsed;
  readWhen(value, parsed);
  const auto [kind, what] = kindOf(value, parsed.on);
  parsed.fault = faultOf(kind, what);
  if (auto in = value.find("in")) {
    if (kind != FaultKind::kShow && kind != FaultKind::kState &&
        kind != FaultKind::kUnfocus) {
      in->error("\"in\" goes with \"show\", \"state\" or \"unfocus\"");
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
    case FaultCall::kState:
      break;
  }
  return "injected fault";
}

}  // namespace

std::string_view faultCallName(FaultCall call) {
  switch (call) {
    case FaultCall::kSnapshot:
      return "snapshot";
    case FaultCall::kTap:
      return "tap";
    case FaultCall::kDrag:
      return "drag";
    case FaultCall::kKey:
      return "key";
    case FaultCall::kText:
      return "text";
    case FaultCall::kState:
      return "state";
  }
  return "";
}

std::string_view faultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kFail:
      return "fail";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kLose:
      return "lose";
    case FaultKind::kUnfocus:
      return "unfocus";
    case FaultKind::kKeep:
      return "keep";
    case FaultKind::kShow:
      return "show";
    case FaultKind::kState:
      return "state";
  }
  return "";
}

bool faultApplies(FaultKind kind, FaultCall call) {
  const bool touchOrKey = call == FaultCall::kTap || call == FaultCall::kDrag ||
                          call == FaultCall::kKey || call == FaultCall::kText;
  switch (kind) {
    case FaultKind::kFail:
      return call != FaultCall::kState;
    case FaultKind::kLose:
      return touchOrKey;
    case FaultKind::kKeep:
      return call == FaultCall::kText;
    case FaultKind::kDelay:
    case FaultKind::kUnfocus:
    case FaultKind::kShow:
    case FaultKind::kState:
      return true;
  }
  return false;
}

std::string faultDescription(const Fault& fault, FaultCall call,
                             const std::string& app) {
  return fault.description.empty() ? usualDescription(call, app)
                                   : fault.description;
}

// ---------------------------------------------------------------- schedule

FaultSchedule::FaultSchedule(std::vector<FaultRule> rules)
    : rules_(std::move(rules)), counts_(rules_.size(), 0) {}

std::vector<ChosenFault> FaultSchedule::faultsFor(const SeenCall& call) {
  std::vector<ChosenFault> chosen;
  MutexLock hold(lock_);
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const FaultRule& rule = rules_[i];
    if (rule.on != call.call) continue;
    if (rule.app && *rule.app != call.app) continue;
    if (rule.from && call.time < *rule.from) continue;
    if (rule.until && call.time >= *rule.until) continue;
    const std::uint64_t n = ++counts_[i];
    const bool hit = rule.call    ? n == *rule.call
                     : rule.every ? n % *rule.every == 0
                                  : true;
    if (!hit) continue;
    chosen.push_back(ChosenFault{rule.fault, n, json{{"rule", i}}});
  }
  return chosen;
}

// ---------------------------------------------------------------- chaos

ChaosSource::ChaosSource(std::uint64_t seed, double rate, Rect screen)
    : seed_(seed),
      rate_(std::isfinite(rate) ? std::clamp(rate, 0.0, 1.0) : 0.0),
      screen_(screen),
      random_(seed) {}

json ChaosSource::alertNode(const Rect& screen) {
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
  const std::uint64_t n = ++counts_[static_cast<std::size_t>(call.call)];
  // Two draws per call whatever happens, so that one call's fault does not
  // shift the draws of the calls after it.
  const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
  const std::uint64_t detail = random_();
  if (!(roll < rate_)) return {};

  const bool home = call.app == kSpringboard;
  std::vector<FaultKind> kinds;
  for (FaultKind kind : kKinds) {
    if (!faultApplies(kind, call.call)) continue;
    // The home screen does not quit; typing nothing keeps nothing to cut.
    if (kind == FaultKind::kState && home) continue;
    if (kind == FaultKind::kKeep && call.characters == 0) continue;
    kinds.push_back(kind);
  }
  std::mt19937_64 draw(detail);
  Fault fault;
  fault.kind = kinds[std::uniform_int_distribution<std::size_t>(
      0, kinds.size() - 1)(draw)];
  switch (fault.kind) {
    case FaultKind::kFail:
    case FaultKind::kLose:
    case FaultKind::kUnfocus:
      break;
    case FaultKind::kDelay:
      fault.seconds = std::round(std::uniform_real_distribution<double>(
                                     0.1, kLongestDelay)(draw) *
                                 1000) /
                      1000;
      break;
    case FaultKind::kKeep:
      fault.keep = std::uniform_int_distribution<std::size_t>(
          0, call.characters - 1)(draw);
      break;
    case FaultKind::kShow:
      if (home || std::uniform_int_distribution<int>(0, 1)(draw) == 0) {
        fault.node = alertNode(screen_);
        fault.in = kSpringboard;
      } else {
        fault.node = sheetNode(screen_);
      }
      break;
    case FaultKind::kState:
      // An app in front leaves it (to the background, or quits); one that
      // left comes back, as a user reopening it would make it.
      fault.state = call.appState != AppState::kRunningForeground
                        ? AppState::kRunningForeground
                    : std::uniform_int_distribution<int>(0, 1)(draw) == 0
                        ? AppState::kRunningBackground
                        : AppState::kNotRunning;
      break;
  }
  return {ChosenFault{std::move(fault), n, json{{"chaos", seed_}}}};
}

// ---------------------------------------------------------------- reading

std::vector<FaultRule> readFaultRules(const JsonAt& list) {
  std::vector<FaultRule> rules;
  for (const JsonAt& item : list.items("a list of rules")) {
    rules.push_back(rule(item));
  }
  return rules;
}

Result<std::vector<FaultRule>> parseFaultRules(const json& value,
                                               const std::string& name,
                                               const std::string& path) {
  return readJson(name + ": ",
                  [&] { return readFaultRules(JsonAt(value, path)); });
}

Result<std::vector<FaultRule>> parseFaultFile(const std::string& text,
                                              const std::string& name) {
  return readJson(name + ": ", [&] {
    const json value = parseJson(text);
    const JsonAt file(value);
    if (!value.is_object()) file.fail("an object with \"faults\"");
    file.onlyKeys({"$schema", "faults"});
    return readFaultRules(file.required(
        "faults", "a fault file needs \"faults\", the list of rules"));
  });
}

Result<std::vector<FaultRule>> readFaultFile(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    return Error{path + ": is a directory, not a fault file"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{path + ": cannot be read: " + std::strerror(errno)};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error{path + ": cannot be read"};
  return parseFaultFile(text.str(), path);
}

std::optional<JsonError> unknownFaultApp(
    const std::vector<FaultRule>& rules,
    const std::vector<std::string>& bundles, const std::string& path) {
  auto installed = [&](const std::string& bundle) {
    return std::find(bundles.begin(), bundles.end(), bundle) != bundles.end();
  };
  for (std::size_t i = 0; i < rules.size(); ++i) {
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

std::optional<ChaosSetting> parseChaos(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::string_view seedWord = text.substr(0, comma);
  if (seedWord.empty() || seedWord.size() > 20) return std::nullopt;
  std::uint64_t seed = 0;
  for (char c : seedWord) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (seed > (UINT64_MAX - digit) / 10) return std::nullopt;
    seed = seed * 10 + digit;
  }
  ChaosSetting setting;
  setting.seed = seed;
  if (comma != std::string_view::npos) {
    const std::optional<double> rate = parseDouble(text.substr(comma + 1));
    if (!rate || !(*rate >= 0 && *rate <= 1)) return std::nullopt;
    setting.rate = *rate;
  }
  return setting;
}

}  // namespace pelmot::platform::sim
