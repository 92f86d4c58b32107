#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_reader.h"
#include "platform/locks.h"
#include "platform/platform.h"
#include "platform/result.h"

// Faults on a schedule: rules that make chosen platform calls misbehave as a
// real phone does (a snapshot that fails or takes seconds, a touch or key
// that is lost or fails, focus that goes away, typing that keeps only part
// of the text, an alert that appears, an app that leaves the foreground),
// and a seeded generator that draws such faults at random. What each kind
// of fault means (its word, the calls it meets, how it is read, drawn and
// applied) is one table in faults.cc; the fault wrapper (fault_device.h)
// meets the calls and applies the faults its sources choose.
//
// A schedule is a list of rules, the scene key "faults" or the file that
// `pelmot-runner --faults FILE` reads ({"faults": [...]}):
//
//   {"on": "snapshot", "app": "com.example.shop", "call": 3, "fail": true}
//   {"on": "tap", "call": 2, "show": {"type": "alert", ...}}
//   {"on": "text", "keep": 4}
//   {"on": "key", "from": 10, "until": 20, "delay": 1.5}
//
// "on" names the calls (snapshot, tap, drag, key, text, state); "app" keeps
// to the calls made on one app; "call": N hits the N-th call the rule
// counts, "every": N each N-th, "from"/"until" (seconds of device time)
// bound when calls count at all. Each rule does one thing: "fail" (true or
// the issue's description), "delay" (seconds), "lose", "unfocus", "keep"
// (characters), "show" (a node; "in" names the app), "state" (0 to 4; "in"
// names the app). Fail, delay and lose need only a platform; the others
// need what only the simulated device can do (FaultEffects).
namespace pelmot::platform::sim {

// The platform calls that faults meet.
enum class FaultCall { kSnapshot, kTap, kDrag, kKey, kText, kState };
inline constexpr std::size_t kFaultCalls =
    static_cast<std::size_t>(FaultCall::kState) + 1;

// The word a schedule and the event log use for a call ("snapshot", ...).
std::string_view faultCallName(FaultCall call);

// What a fault does to the call it meets.
enum class FaultKind {
  kFail,     // snapshot: an error; touch, key, text: an issue, nothing done
  kDelay,    // the call takes `seconds` longer
  kLose,     // the touch or key never arrives
  kUnfocus,  // the focused field of the app loses focus
  kKeep,     // the field gets only the first `keep` characters of the text
  kShow,     // `node` is shown (appended to the root of the app)
  kState,    // the app's run state becomes `state`
};
inline constexpr std::size_t kFaultKinds =
    static_cast<std::size_t>(FaultKind::kState) + 1;

// The word a schedule and the event log use for a kind ("fail", ...).
std::string_view faultKindName(FaultKind kind);

// Whether a kind applies to a call (lose only to touches and keys, keep only
// to text, fail to everything but state reads).
bool faultApplies(FaultKind kind, FaultCall call);

// Whether a kind needs the simulated device's effects (FaultEffects):
// unfocus, keep, show and state do; fail, delay and lose do not.
bool faultNeedsEffects(FaultKind kind);

// The kinds a reader of rules or a chaos source takes: all of them, for a
// fault wrapper with the device's effects, or only those any platform can
// carry out, for one without.
enum class FaultReach { kAll, kAnyPlatform };

// One fault: its kind and what it needs.
struct Fault {
  FaultKind kind = FaultKind::kFail;
  std::string description;  // kFail; empty: the call's usual description
  double seconds = 0;       // kDelay
  std::size_t keep = 0;     // kKeep
  nlohmann::json node;      // kShow: a node as a scene writes it
  AppState state = AppState::kRunningBackground;  // kState
  // kShow, kUnfocus, kState: the app acted in; absent: the app of the call
  // (for an alert shown, the home screen's app).
  std::optional<std::string> in;
};

// One rule of a schedule.
struct FaultRule {
  FaultCall on = FaultCall::kSnapshot;
  std::optional<std::string> app;  // only calls on this app count
  std::optional<std::uint64_t> call;
  std::optional<std::uint64_t> every;
  std::optional<double> from;   // device seconds, inclusive
  std::optional<double> until;  // device seconds, exclusive
  Fault fault;
};

// What only the simulated device can do for a fault: change what its apps
// show and do, and keep the record of the faults. A fault wrapper takes
// these beside the platform it wraps (the simulated device implements
// both). Called on the serving thread, from inside the call a fault meets.
class FaultEffects {
 public:
  virtual ~FaultEffects() = default;
  FaultEffects(const FaultEffects&) = delete;
  FaultEffects& operator=(const FaultEffects&) = delete;

  // Shows `node` (a node as a scene writes it) at the root of the app, in
  // place of a node of the app with the same identifier, so that a fault
  // that fires often does not pile copies up. On failure the Error says
  // why the node cannot be shown.
  virtual Status showNode(const std::string& bundle,
                          const nlohmann::json& node) = 0;
  // The focused field of the app, if any, loses keyboard focus.
  virtual void dropFocus(const std::string& bundle) = 0;
  // Sets an app's run state (4 also brings it to the front).
  virtual void setAppState(const std::string& bundle, AppState state) = 0;
  // Types `text` into the app's focused field as its typeText does, except
  // that the field keeps only the first `keep` characters.
  virtual void typeTextKeeping(const std::string& bundle,
                               const std::string& text, std::size_t keep) = 0;
  // Appends an event (an object, written as given) to the device's record.
  virtual void recordEvent(nlohmann::json event) = 0;

 protected:
  FaultEffects() = default;
};

// A call as the fault device sees it: what, on which app, and when
// (seconds since the device was wrapped).
struct SeenCall {
  FaultCall call = FaultCall::kSnapshot;
  std::string app;
  double time = 0;
  AppState appState = AppState::kRunningForeground;  // the app's, now
  std::size_t characters = 0;                        // text: its length
};

// A fault chosen for one call, with what the event log says about it.
struct ChosenFault {
  Fault fault;
  std::uint64_t count = 0;  // which call this was, as the chooser counts
  nlohmann::json by;        // {"rule": N} or {"chaos": SEED}
};

// Chooses the faults of each call. Called from the serving thread; every
// implementation also tolerates calls from other threads.
class FaultSource {
 public:
  virtual ~FaultSource() = default;
  FaultSource() = default;
  FaultSource(const FaultSource&) = delete;
  FaultSource& operator=(const FaultSource&) = delete;

  // Counts the call and gives the faults it meets, in the order they apply
  // (empty: the call goes through untouched).
  virtual std::vector<ChosenFault> faultsFor(const SeenCall& call) = 0;
};

// A schedule: each rule counts the calls it applies to (its operation, its
// app, inside its time window) and hits those its "call"/"every" name, or
// all of them when it names none.
class FaultSchedule final : public FaultSource {
 public:
  explicit FaultSchedule(std::vector<FaultRule> rules);
  std::vector<ChosenFault> faultsFor(const SeenCall& call) override;
  const std::vector<FaultRule>& rules() const { return rules_; }

 private:
  const std::vector<FaultRule> rules_;
  Mutex lock_;
  std::vector<std::uint64_t> counts_ GUARDED_BY(lock_);  // per rule
};

// Faults of every kind drawn at random: each call meets one with
// probability `rate`, its kind and details drawn from a generator seeded
// with `seed`, so the same seed and the same calls give the same faults.
// `screen` sizes the alerts and sheets it shows; `reach` keeps it to the
// kinds a wrapper without the device's effects carries out.
class ChaosSource final : public FaultSource {
 public:
  // Largest delay it draws, in seconds.
  static constexpr double kLongestDelay = 3.0;
  static constexpr double kDefaultRate = 0.05;

  ChaosSource(std::uint64_t seed, double rate, Rect screen,
              FaultReach reach = FaultReach::kAll);
  std::vector<ChosenFault> faultsFor(const SeenCall& call) override;

  // The node chaos shows as an alert and as a sheet; both carry a button
  // that dismisses them, so a host can recover, and a fixed identifier.
  static nlohmann::json alertNode(const Rect& screen);
  static nlohmann::json sheetNode(const Rect& screen);
  static constexpr char kAlertIdentifier[] = "faultAlert";
  static constexpr char kSheetIdentifier[] = "faultSheet";

 private:
  const std::uint64_t seed_;
  const double rate_;
  const Rect screen_;
  const FaultReach reach_;
  Mutex lock_;
  std::mt19937_64 random_ GUARDED_BY(lock_);
  std::array<std::uint64_t, kFaultCalls> counts_ GUARDED_BY(lock_){};
};

// The error of a snapshot, or the issue of a touch or key, that a failing
// call gives: the fault's own description, else the call's usual one.
std::string faultDescription(const Fault& fault, FaultCall call,
                             const std::string& app);

// What the faults of one call leave of it.
struct FaultVerdict {
  bool proceed = true;               // forward the call to the platform
  std::optional<std::string> error;  // snapshot: fail with this
  std::optional<std::size_t> keep;   // text: the field keeps this many
};

// One fault meeting one call, as the fault wrapper applies it.
struct FaultMeeting {
  FaultCall call = FaultCall::kSnapshot;
  std::string app;                    // the app the call was made on
  const std::string* text = nullptr;  // text: what it types
  std::size_t characters = 0;         // text: its length in characters
  // Where the fault acts: the app it names ("in"), else the home screen's
  // for an alert shown and the call's app for anything else.
  std::string in;
};
std::string faultPlace(const Fault& fault, const std::string& app);

// What the fault leaves of the call (in `verdict`, and in `issue` the issue
// it raises) and what its kind adds to its record `event`. True when the
// call ends here: no later fault meets it.
bool settleFault(const Fault& fault, const FaultMeeting& meeting,
                 nlohmann::json& event, FaultVerdict& verdict,
                 std::optional<std::string>& issue);

// Makes the platform, or the device's effects, do what the fault does in
// `meeting.in`. A node that cannot be shown is recorded as `failed` with
// its "error". `effects` may be null only for a kind that needs none.
void actFault(const Fault& fault, const FaultMeeting& meeting,
              Platform& platform, FaultEffects* effects, nlohmann::json failed);

// The rules of a schedule at `path` (a JSON pointer such as "/faults") of
// the file `name`, of the kinds `reach` takes. On failure the message is
// "NAME: PATH/...: why", as the scene loader's are.
Result<std::vector<FaultRule>> parseFaultRules(
    const nlohmann::json& value, const std::string& name,
    const std::string& path, FaultReach reach = FaultReach::kAll);

// A schedule file ("-": standard input, at most kMaxSceneFileBytes): an
// object with "faults" (and optionally "$schema"). On failure the message
// names the file, and the path where it can.
Result<std::vector<FaultRule>> readFaultFile(
    const std::string& path, FaultReach reach = FaultReach::kAll);
Result<std::vector<FaultRule>> parseFaultFile(
    const std::string& text, const std::string& name,
    FaultReach reach = FaultReach::kAll);

// The first app the rules at `path` name ("app", "in") that is not among
// `bundles`, as an error at its path; absent when all are.
std::optional<JsonError> unknownFaultApp(
    const std::vector<FaultRule>& rules,
    const std::vector<std::string>& bundles, const std::string& path);

// The rules of a schedule as a reader of a larger document reads them
// (the scene loader); throws a JsonError where one is wrong.
std::vector<FaultRule> readFaultRules(const JsonAt& list,
                                      FaultReach reach = FaultReach::kAll);

// "SEED" or "SEED,RATE" of `--chaos`: a decimal seed and a rate from 0 to
// 1 (default ChaosSource::kDefaultRate). Absent when malformed.
struct ChaosSetting {
  std::uint64_t seed = 0;
  double rate = ChaosSource::kDefaultRate;
};
std::optional<ChaosSetting> parseChaos(std::string_view text);

}  // namespace pelmot::platform::sim
