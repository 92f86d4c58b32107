#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry.h"
#include "platform/result.h"

// The UI-testing interface through which all of the runner's UI work goes:
// application handles, lazy element queries, snapshots, screen coordinates,
// key input, the device's clock (its time, sleeps and timed waits), issue
// delivery and the device's preferred languages.
//
// Every UI call (everything reached from an Application) is made on the
// thread that runs the serving loop; the clock may be read from any thread.
// Implementations: the simulated device (platform/sim/); a binding to the
// real framework could stand beside it without the logic changing.
//
// Handles are cheap shared objects that stay valid after their platform
// operation returns; queries resolve when used, not when made. Each knows
// the app it comes from, so that a layer over a platform (platform/
// wrapper.h) can tell which app a call concerns.
namespace pelmot::platform {

// The framework's element-type values, by number.
enum class ElementType : int {
  kAny = 0,
  kOther = 1,
  kApplication = 2,
  kGroup = 3,
  kWindow = 4,
  kSheet = 5,
  kDrawer = 6,
  kAlert = 7,
  kDialog = 8,
  kButton = 9,
  kRadioButton = 10,
  kRadioGroup = 11,
  kCheckBox = 12,
  kDisclosureTriangle = 13,
  kPopUpButton = 14,
  kComboBox = 15,
  kMenuButton = 16,
  kToolbarButton = 17,
  kPopover = 18,
  kKeyboard = 19,
  kKey = 20,
  kNavigationBar = 21,
  kTabBar = 22,
  kTabGroup = 23,
  kToolbar = 24,
  kStatusBar = 25,
  kTable = 26,
  kTableRow = 27,
  kTableColumn = 28,
  kOutline = 29,
  kOutlineRow = 30,
  kBrowser = 31,
  kCollectionView = 32,
  kSlider = 33,
  kPageIndicator = 34,
  kProgressIndicator = 35,
  kActivityIndicator = 36,
  kSegmentedControl = 37,
  kPicker = 38,
  kPickerWheel = 39,
  kSwitch = 40,
  kToggle = 41,
  kLink = 42,
  kImage = 43,
  kIcon = 44,
  kSearchField = 45,
  kScrollView = 46,
  kScrollBar = 47,
  kStaticText = 48,
  kTextField = 49,
  kSecureTextField = 50,
  kDatePicker = 51,
  kTextView = 52,
  kMenu = 53,
  kMenuItem = 54,
  kMenuBar = 55,
  kMenuBarItem = 56,
  kMap = 57,
  kWebView = 58,
  kIncrementArrow = 59,
  kDecrementArrow = 60,
  kTimeline = 61,
  kRatingIndicator = 62,
  kValueIndicator = 63,
  kSplitGroup = 64,
  kSplitter = 65,
  kRelevanceIndicator = 66,
  kColorWell = 67,
  kHelpTag = 68,
  kMatte = 69,
  kDockItem = 70,
  kRuler = 71,
  kRulerMarker = 72,
  kGrid = 73,
  kLevelIndicator = 74,
  kCell = 75,
  kLayoutArea = 76,
  kLayoutItem = 77,
  kHandle = 78,
  kStepper = 79,
  kTab = 80,
  kTouchBar = 81,
  kStatusItem = 82,
};

// An application's run state, with the framework's raw values.
enum class AppState : int {
  kUnknown = 0,
  kNotRunning = 1,
  kRunningBackgroundSuspended = 2,
  kRunningBackground = 3,
  kRunningForeground = 4,
};

// The bundle identifier of the home screen's app, which shows the system
// alerts.
inline constexpr char kSpringboard[] = "com.apple.springboard";

// Key input constants.
inline constexpr unsigned kCommandFlag = 16;  // the Command modifier flag
inline constexpr char kKeyDelete[] = "\x08";  // U+0008
inline constexpr char kKeyRightArrow[] = "\xef\x9c\x83";  // U+F703

// A node's value: absent, a text, or a number (booleans are numbers 0/1).
using NodeValue = std::variant<std::monostate, std::string, double>;

// One node of a snapshot: a copy of the element's attributes at the moment
// the snapshot was taken, with its children in order. Independent of the
// live screen once made.
struct Snapshot {
  // What a walk of the tree reads at every node comes first, within one
  // cache line: the type, the frame and the children.
  ElementType elementType = ElementType::kOther;
  Rect frame;
  std::vector<Snapshot> children;
  std::string label;
  std::string identifier;
  NodeValue value;
  std::optional<std::string> placeholderValue;

  // The value when it is a text, else absent.
  const std::string* textValue() const {
    return std::get_if<std::string>(&value);
  }
};

class Element;
class Query;
class Coordinate;

// A lazy set of elements, resolved against the screen each time it is used.
class Query {
 public:
  virtual ~Query() = default;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // The matches of this query whose label equals `label` exactly, compared
  // under Unicode canonical equivalence ("label == %@").
  virtual std::shared_ptr<Query> matchingLabel(const std::string& label) = 0;

  // The number of matches now.
  virtual std::size_t count() = 0;

  // The match at `index` (from 0), resolved whenever the element is used;
  // it does not exist when there is no such match then.
  virtual std::shared_ptr<Element> elementBoundByIndex(std::size_t index) = 0;

  // One element per match now, each bound by its index.
  virtual std::vector<std::shared_ptr<Element>> allElementsBoundByIndex() = 0;

  // The first match, resolved whenever the element is used.
  virtual std::shared_ptr<Element> firstMatch() = 0;

  // The bundle identifier of the application handle this query was made
  // from, through any elements and queries in between.
  virtual const std::string& bundleIdentifier() const = 0;

 protected:
  Query() = default;
};

// An element of the screen, found by the query that made it.
class Element {
 public:
  virtual ~Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // True when the element resolves to something on screen now.
  virtual bool exists() = 0;

  // Taps the element's hit point, the centre of the part of its frame a
  // touch can reach (inside the screen and every ancestor's frame that is
  // not empty), when the element is hittable there. A tap on an element
  // that does not exist, or is not hittable, records an issue (see
  // Platform::setIssueHook) and taps nothing.
  virtual void tap() = 0;

  // Whether a tap would reach the element now: it exists and is not hidden,
  // some of its frame can be reached, and a touch at its hit point meets
  // nothing over it that takes or blocks touches (under a shown alert or
  // modal sheet, only what lies inside it can be hit). Taps nothing and
  // records no issue.
  virtual bool isHittable() = 0;

  // On success, a snapshot of the element's subtree now. On failure (the
  // element does not exist, or the app cannot be read) an Error.
  virtual Result<Snapshot> snapshot() = 0;

  // Descendant queries, in pre-order: alerts (7), sheets (5), or any type.
  virtual std::shared_ptr<Query> alerts() = 0;
  virtual std::shared_ptr<Query> sheets() = 0;
  virtual std::shared_ptr<Query> descendantsMatchingType(ElementType type) = 0;

  // A coordinate at a normalized offset within the element's frame
  // ((0, 0) on an application is the screen origin).
  virtual std::shared_ptr<Coordinate> coordinateWithNormalizedOffset(
      Vector offset) = 0;

  // The bundle identifier of the application handle this element was made
  // from (an application's own).
  virtual const std::string& bundleIdentifier() const = 0;

 protected:
  Element() = default;
};

// An application element, made from a bundle identifier without launching
// or activating anything.
class Application : public Element {
 public:
  // The run state now.
  virtual AppState state() = 0;

  // Keys go to the element of this app that has keyboard focus; without one
  // an issue is recorded and nothing changes. `modifierFlags` is a sum of
  // flags such as kCommandFlag.
  virtual void typeKey(const std::string& key, unsigned modifierFlags) = 0;
  virtual void typeText(const std::string& text) = 0;
};

// A point on the screen, made from an element.
class Coordinate {
 public:
  virtual ~Coordinate() = default;
  Coordinate(const Coordinate&) = delete;
  Coordinate& operator=(const Coordinate&) = delete;

  // This coordinate moved by `offset` points.
  virtual std::shared_ptr<Coordinate> coordinateWithOffset(Vector offset) = 0;

  // The screen point this coordinate stands for.
  virtual Point screenPoint() = 0;

  // A tap at this point of the screen. No outcome is reported.
  virtual void tap() = 0;

  // Touches down here for `pressSeconds`, drags to `to` at `velocity` points
  // per second, holds for `holdSeconds`, and lifts; returns after the lift.
  // `to` must come from the same platform as this coordinate (through the
  // same wrapper, if any); any other gives an issue and no drag.
  virtual void pressForDurationThenDragToCoordinate(double pressSeconds,
                                                    Coordinate& to,
                                                    double velocity,
                                                    double holdSeconds) = 0;

  // The bundle identifier of the application handle this coordinate was
  // made from.
  virtual const std::string& bundleIdentifier() const = 0;

 protected:
  Coordinate() = default;
};

// The device's clock as a type: its time points are the device's time of
// day, which a fast or virtual clock moves as it likes, so they do not mix
// with the host's clocks (it has no now(); the time is Clock::now()). Its
// ticks are the system clock's, for the few places that meet that clock.
struct DeviceClock {
  using duration = std::chrono::system_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<DeviceClock>;
  static constexpr bool is_steady = false;
};

// A moment of the device's time.
using WallTime = DeviceClock::time_point;

// The device time that shows the host's system time `t`, and back: for a
// clock that starts at the host's time of day, and for comparing the two.
inline WallTime deviceTimeOf(std::chrono::system_clock::time_point t) {
  return WallTime(t.time_since_epoch());
}
inline std::chrono::system_clock::time_point systemTimeOf(WallTime t) {
  return std::chrono::system_clock::time_point(t.time_since_epoch());
}

// Seconds between two moments of device time, as a double.
inline double secondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// A moment `seconds` after `t`.
inline WallTime plusSeconds(WallTime t, double seconds) {
  return t + std::chrono::duration_cast<DeviceClock::duration>(
                 std::chrono::duration<double>(seconds));
}

// The device's clock, which everything that is timed is measured on: the
// bodies' sleeps and polls, the job handoff's time limits and give-ups, the
// replies' "ms" and "busy_s", the progress marks and the idle limit. (A
// connection's silence limit and the parent watch concern the host's
// process, not the phone, and stay on the real clock.) One object holds the
// time and the timed waits, so that a clock that jumps over waits changes
// no caller. Any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // The time now.
  virtual WallTime now() = 0;

  // Waits `seconds` of this clock (not-positive or not-a-number: none). A
  // clock that jumps over waits moves ahead by them at once instead.
  virtual void sleep(double seconds) = 0;

  // How a waitUntil ended: `done` when the caller's condition came true
  // first, with the time it was seen; otherwise the moment waited for,
  // which is when the waiter woke as this clock counts.
  struct Woken {
    bool done = false;
    WallTime at;
  };

  // Waits until this clock reaches `moment` (by its own passing or by a
  // jump over it) or `done()` is true, whichever comes first. `done` is
  // asked under the clock's own lock: whoever makes it true calls wake()
  // after, and `done` takes no other lock.
  virtual Woken waitUntil(WallTime moment,
                          const std::function<bool()>& done) = 0;

  // Has every waiter ask its `done` again, and every sleeper its bounds.
  virtual void wake() = 0;

  // Bounds the sleeps on this clock, for whoever runs timed work on it (the
  // runner, so that a job past its limit or a runner that is stopping is not
  // held by a long sleep or a hung app): while `bound` gives a moment, every
  // sleep ends by then, at once when it has passed. `bound` is asked under
  // the clock's own lock and takes no other lock; whoever changes its answer
  // calls wake(). One bound per `owner`, the earliest of all holding; an
  // empty function removes the owner's. Any thread.
  using SleepBound = std::function<std::optional<WallTime>()>;
  virtual void setSleepBound(const void* owner, SleepBound bound) = 0;

  // True once a sleep bound has been reached: a sleep now would end at
  // once. The device then makes no step: a tap, key, typed text or drag
  // asked for (or one a long wait inside the call has brought past the
  // bound) does nothing, so that a job past its limit or a runner that is
  // stopping acts on the screen no more. Any thread; takes the clock's own
  // lock.
  virtual bool pastSleepBound() = 0;

 protected:
  Clock() = default;
};

// The device as a whole.
class Platform {
 public:
  virtual ~Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // A handle for the app with this bundle identifier (an app that is not
  // installed reports kNotRunning and cannot be read).
  virtual std::shared_ptr<Application> application(
      const std::string& bundleIdentifier) = 0;

  // The device's clock. It lives as long as the platform. Any thread.
  virtual Clock& clock() = 0;

  // Sleeps the calling thread on the device's clock.
  void sleepForTimeInterval(double seconds) { clock().sleep(seconds); }

  // The device's clock now. Any thread.
  WallTime now() { return clock().now(); }

  // The device's preferred languages, best first (BCP 47 tags).
  virtual std::vector<std::string> preferredLanguages() = 0;

  // The directory used as the system root when neither root variable is
  // set in the environment; absent when the device names none.
  virtual std::optional<std::string> defaultSystemRoot() { return {}; }

  // Installs the hook that receives each test issue's compact description,
  // synchronously, before the failing call returns. Replaces any earlier
  // hook; an empty function removes it.
  virtual void setIssueHook(std::function<void(const std::string&)> hook) = 0;

 protected:
  Platform() = default;
};

}  // namespace pelmot::platform
