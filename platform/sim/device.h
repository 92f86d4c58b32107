#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"
#include "platform/sim/clock.h"
#include "platform/sim/faults.h"

// The simulated device: a phone screen scripted by a JSON scene file, with
// apps, element trees, alerts, sheets, a keyboard, scrolling web pages and
// fields that take focus and text. It implements the platform interface for
// the runner and has seed calls, a clock in real, fast or virtual mode
// (clock.h), fault switches and a record of what was done to it for tests.
// It makes the effects of a fault wrapper's faults (FaultEffects) too.
//
// UI calls come from one thread (the serving loop's); seed calls and reads
// of the record may come from test threads at the same time.
namespace pelmot::platform::sim {

class SimDevice final : public Platform, public FaultEffects {
 public:
  // Loads a scene file ("-": standard input, its relative paths from the
  // current directory), of at most kMaxSceneFileBytes. On failure the Error
  // names the file, the JSON path of the bad value and what was expected
  // there.
  static Result<std::unique_ptr<SimDevice>> fromFile(
      const std::string& path, ClockMode clock = ClockMode::kReal);

  // Loads a scene from JSON text; `baseDir` resolves relative paths in it
  // (such as "system_root"), `name` stands for the file in error messages.
  static Result<std::unique_ptr<SimDevice>> fromJson(
      const std::string& text, const std::string& baseDir,
      const std::string& name = "<scene>", ClockMode clock = ClockMode::kReal);

  // A device made by seed calls instead of a scene: the default 390 x 844
  // screen and languages, the home screen's app, and over it `bundles` in
  // this order, each in front with an empty tree for addNode to fill. An
  // empty or repeated bundle is skipped.
  static std::unique_ptr<SimDevice> withApps(
      const std::vector<std::string>& bundles,
      ClockMode clock = ClockMode::kReal);

  ~SimDevice() override;

  // Platform.
  std::shared_ptr<Application> application(
      const std::string& bundleIdentifier) override;
  Clock& clock() override;
  std::vector<std::string> preferredLanguages() override;
  std::optional<std::string> defaultSystemRoot() override;
  void setIssueHook(std::function<void(const std::string&)> hook) override;

  // A fast or virtual clock: moves time forward at once, waking the waiters
  // it passes (no effect on a real clock).
  void advance(double seconds);

  // Appends one JSON line per action to `path` from now on, each with "t",
  // the device time in seconds since the device was made (to the
  // millisecond), and the keys set by setEventTags. `first`, when it is an
  // object, is written first (with its "t"): a line that names the run.
  Status openEventLog(const std::string& path,
                      const nlohmann::json& first = nullptr);

  // Keys written into every event log line from now on (an object; null for
  // none), such as the number of the command whose body is running. The
  // record in memory does not get them. Any thread.
  void setEventTags(nlohmann::json tags);

  // One event as the device records it, with what the record leaves out:
  // when it happened and, for a touch that reached a node, that node's
  // frame on the screen.
  struct EventSeen {
    const nlohmann::json& event;
    double t = 0;  // seconds since the device was made
    std::optional<Rect> reached;
  };
  // Called for every event recorded from now on, on the thread that caused
  // it and under the device's lock: it must not call back into the device.
  // An empty function removes it.
  void setEventWatch(std::function<void(const EventSeen&)> watch);

  // The nodes that appear ("after") or go ("until") at a device time in
  // (from, to], in time order, as events: {"event":"appear"|"vanish",
  // "app":B,"node":NODE,"t":seconds}, NODE as a tap's "hit" says it.
  // Nothing is recorded. Any thread.
  std::vector<nlohmann::json> timedChanges(double from, double to) const;
  // Whether any node of the screen has an "after" or "until" at all.
  bool hasTimedNodes() const;

  // Seconds of device time since the device was made, at `moment`.
  double secondsAt(WallTime moment) const;

  // A tap that shows another screen: the screen its node lies on, the node
  // ({"type", "label", "identifier"}, as a tap's "hit" says it), and its
  // "go" (the app it acts in, the screen, the delay and whether fresh).
  struct ScreenLink {
    std::string on;
    nlohmann::json node;
    std::string app;
    std::string to;
    double delay = 0;
    bool fresh = false;
  };
  // An app's screens as loaded ("main" first, then by name) and the taps on
  // them that show a screen, in walk order screen by screen. Any thread.
  struct ScreenMap {
    std::vector<std::string> screens;
    std::vector<ScreenLink> links;
  };
  ScreenMap screenMap(const std::string& bundle) const;

  // The record of what was done: the most recent events as the log writes
  // them, and the most recent issues' descriptions (as the hook got them),
  // oldest first; at most 1,000 of each are kept (the event log file
  // receives every event).
  // Events, one JSON object each:
  //   {"event":"tap","point":[x,y],"app":B|null,"hit":NODE|null}
  //   {"event":"drag","from":[x,y],"to":[x,y],"press":s,"velocity":v,
  //    "hold":s,"app":B|null,"hit":NODE|null}
  //   {"event":"key","app":B,"key":K,"modifiers":flags}  (K is "delete",
  //    "rightArrow" or the key itself; a plain key without modifiers is
  //    typed text and recorded as a "text" event)
  //   {"event":"text","app":B,"characters":n}  (never the text itself)
  //   {"event":"issue","description":D}  (typed text shown as "…")
  // where NODE is {"type":name,"label":...,"identifier":...} of the node
  // the touch reached: the topmost under the finger that takes or blocks
  // touches (null when every node there lets it pass).
  std::vector<nlohmann::json> events() const;
  std::vector<std::string> issues() const;

  // Seed calls, from any thread.

  // Sets an app's run state; state 4 also brings it to the front. An app
  // the scene does not list is left alone.
  void setAppState(const std::string& bundle, AppState state) override;

  // Replaces every app with those of a new scene (clock, record, hook and
  // event log stay; "after"/"until" count from now). On failure the device
  // is unchanged and the Error says what is wrong, as fromJson does.
  Status replaceScene(const std::string& text, const std::string& baseDir = ".",
                      const std::string& name = "<scene>");

  // Appends a node (scene JSON, with its children) to the first node whose
  // identifier is `parentIdentifier`, or to the app's root when it is empty.
  // Errors: no such app or parent, or a bad node.
  Status addNode(const std::string& bundle, const std::string& parentIdentifier,
                 const nlohmann::json& node);

  // Runs one action as an `on_tap` action of a node of `bundle` would
  // ("remove", "show", "set", "state", "go"; not "dismiss").
  Status perform(const std::string& bundle, const nlohmann::json& action);

  // The focused field of the app, if any, loses keyboard focus (the
  // keyboard goes away with it).
  void dropFocus(const std::string& bundle) override;

  // Types `text` into the focused field of the app as the app's typeText
  // does, except that the field drops every character typed after the
  // first `keep` (a keyboard that loses keystrokes). Serving thread.
  void typeTextKeeping(const std::string& bundle, const std::string& text,
                       std::size_t keep) override;

  // Appends an event of something that acts on the device from outside
  // (such as an injected fault) to the record and the event log. It must be
  // an object; it is written as given.
  void recordEvent(nlohmann::json event) override;

  // Appends `node` to the app's root, first removing the node with its
  // identifier, if any (see FaultEffects). Errors as addNode's.
  Status showNode(const std::string& bundle,
                  const nlohmann::json& node) override;

  // The fault schedule the scene gave ("faults"; empty when it gave none).
  // The device itself does not apply it: a FaultDevice around it does.
  const std::vector<FaultRule>& faultRules() const;

  // Fault switches. Snapshots of the app fail: `count` -1 every one, 0 none,
  // N the next N. Every snapshot of the app takes `seconds`.
  void setSnapshotFails(const std::string& bundle, std::int64_t count);
  void setSnapshotDelay(const std::string& bundle, double seconds);

  // Reads for tests. The text value of the first node with this identifier
  // as the app holds it (secure fields unmasked), or absent.
  std::optional<std::string> fieldText(const std::string& bundle,
                                       const std::string& identifier);
  // The identifier of the field that has keyboard focus in the app now.
  std::optional<std::string> focusedIdentifier(const std::string& bundle);
  // Forgets the recorded events and issues (the event log file keeps them).
  void clearRecord();
  // Turns the device's caches on (as made) or off: the queries' lists of
  // matches and the stretch of time they hold over, the reach of the runs
  // of long lists of children, and the note of which trees hold a sheet or
  // an alert. Without them every query walks its tree, every touch passes
  // every child and looks for sheets and alerts in every tree: what the
  // caches must give the same answers as, for the tests that check them.
  // Any thread.
  void setCaching(bool on);
  // For pictures of the screen: a snapshot of the app, as its snapshot()
  // gives it, and for each of its nodes in pre-order whether it takes no
  // touches because it or an ancestor is hidden ("visible": false). Fails
  // as snapshot() does. Serving thread, as the UI calls.
  struct SnapshotWithHidden {
    Snapshot snapshot;
    std::vector<bool> hidden;
  };
  Result<SnapshotWithHidden> snapshotWithHidden(const std::string& bundle);
  // What snapshotWithHidden would give now, taken without any of a
  // snapshot's effects: no delay, no simulated failure, no tick of the
  // ticking labels, nothing recorded. For pictures drawn beside the
  // runner's work, which must not change what it reads. Absent when the app
  // is not installed or cannot be read. Any thread.
  std::optional<SnapshotWithHidden> look(const std::string& bundle) const;
  // The installed apps' bundle identifiers in z-order, bottom first.
  std::vector<std::string> bundles() const;
  // The screen as a rectangle at the origin.
  Rect screen() const;
  ClockMode clockMode() const;

 private:
  struct State;
  explicit SimDevice(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelmot::platform::sim
