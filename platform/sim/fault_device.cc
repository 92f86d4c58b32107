// The fault device: wrapped handles that know their app and meet the faults
// their sources choose on the way to the simulated device.

#include "platform/sim/fault_device.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace pelmot::platform::sim {

using nlohmann::json;

namespace {

std::string nodeText(const json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : "";
}

// Every handle of the fault device carries the app it was made from: the
// rules count calls per app and the event log names it. Each operation
// that makes a handle makes one of these in turn.
class FaultQuery final : public QueryWrapper {
 public:
  FaultQuery(std::shared_ptr<Query> query, FaultDevice& device, std::string app)
      : QueryWrapper(std::move(query), device),
        device_(device),
        app_(std::move(app)) {}

  std::shared_ptr<Query> matchingLabel(const std::string& label) override;
  std::shared_ptr<Element> elementBoundByIndex(std::size_t index) override;
  std::vector<std::shared_ptr<Element>> allElementsBoundByIndex() override;
  std::shared_ptr<Element> firstMatch() override;

 private:
  FaultDevice& device_;
  const std::string app_;
};

class FaultCoordinate final : public CoordinateWrapper {
 public:
  FaultCoordinate(std::shared_ptr<Coordinate> coordinate, FaultDevice& device,
                  std::string app)
      : CoordinateWrapper(std::move(coordinate), device),
        device_(device),
        app_(std::move(app)) {}

  std::shared_ptr<Coordinate> coordinateWithOffset(Vector offset) override {
    return std::make_shared<FaultCoordinate>(
        target().coordinateWithOffset(offset), device_, app_);
  }
  void tap() override {
    if (device_.meet(FaultCall::kTap, app_).proceed) CoordinateWrapper::tap();
  }
  void pressForDurationThenDragToCoordinate(double pressSeconds, Coordinate& to,
                                            double velocity,
                                            double holdSeconds) override {
    if (!device_.meet(FaultCall::kDrag, app_).proceed) return;
    CoordinateWrapper::pressForDurationThenDragToCoordinate(
        pressSeconds, to, velocity, holdSeconds);
  }

 private:
  FaultDevice& device_;
  const std::string app_;
};

// The element operations of both element handles and the app's.
template <typename Base>
class FaultElementOf : public Base {
 public:
  template <typename Target>
  FaultElementOf(std::shared_ptr<Target> element, FaultDevice& device,
                 std::string app)
      : Base(std::move(element), device),
        device_(device),
        app_(std::move(app)) {}

  void tap() override {
    if (device_.meet(FaultCall::kTap, app_).proceed) Base::tap();
  }
  Result<Snapshot> snapshot() override {
    FaultDevice::Verdict verdict = device_.meet(FaultCall::kSnapshot, app_);
    if (verdict.error) return Error{*verdict.error};
    return Base::snapshot();
  }
  std::shared_ptr<Query> alerts() override {
    return query(this->target().alerts());
  }
  std::shared_ptr<Query> sheets() override {
    return query(this->target().sheets());
  }
  std::shared_ptr<Query> descendantsMatchingType(ElementType type) override {
    return query(this->target().descendantsMatchingType(type));
  }
  std::shared_ptr<Coordinate> coordinateWithNormalizedOffset(
      Vector offset) override {
    return std::make_shared<FaultCoordinate>(
        this->target().coordinateWithNormalizedOffset(offset), device_, app_);
  }

 protected:
  std::shared_ptr<Query> query(std::shared_ptr<Query> made) {
    return std::make_shared<FaultQuery>(std::move(made), device_, app_);
  }

  FaultDevice& device_;
  const std::string app_;
};

using FaultElement = FaultElementOf<ElementWrapper>;

class FaultApplication final : public FaultElementOf<ApplicationWrapper> {
 public:
  using FaultElementOf::FaultElementOf;

  AppState state() override {
    (void)device_.meet(FaultCall::kState, app_);
    return ApplicationWrapper::state();
  }
  void typeKey(const std::string& key, unsigned modifierFlags) override {
    if (device_.meet(FaultCall::kKey, app_).proceed) {
      ApplicationWrapper::typeKey(key, modifierFlags);
    }
  }
  void typeText(const std::string& text) override {
    FaultDevice::Verdict verdict = device_.meet(FaultCall::kText, app_, &text);
    if (!verdict.proceed) return;
    if (verdict.keep) {
      // The keyboard loses keystrokes in the field; what the framework was
      // asked to type, and quotes in any issue, is the whole text.
      device_.device().typeTextKeeping(app_, text, *verdict.keep);
    } else {
      ApplicationWrapper::typeText(text);
    }
  }
};

std::shared_ptr<Query> FaultQuery::matchingLabel(const std::string& label) {
  return std::make_shared<FaultQuery>(target().matchingLabel(label), device_,
                                      app_);
}

std::shared_ptr<Element> FaultQuery::elementBoundByIndex(std::size_t index) {
  return std::make_shared<FaultElement>(target().elementBoundByIndex(index),
                                        device_, app_);
}

std::vector<std::shared_ptr<Element>> FaultQuery::allElementsBoundByIndex() {
  std::vector<std::shared_ptr<Element>> elements =
      target().allElementsBoundByIndex();
  for (auto& element : elements) {
    element = std::make_shared<FaultElement>(std::move(element), device_, app_);
  }
  return elements;
}

std::shared_ptr<Element> FaultQuery::firstMatch() {
  return std::make_shared<FaultElement>(target().firstMatch(), device_, app_);
}

}  // namespace

FaultDevice::FaultDevice(SimDevice& device,
                         std::vector<std::shared_ptr<FaultSource>> sources)
    : PlatformWrapper(device),
      device_(device),
      start_(device.now()),
      sources_(std::move(sources)) {}

std::shared_ptr<Application> FaultDevice::application(
    const std::string& bundleIdentifier) {
  return std::make_shared<FaultApplication>(
      device_.application(bundleIdentifier), *this, bundleIdentifier);
}

void FaultDevice::setSources(
    std::vector<std::shared_ptr<FaultSource>> sources) {
  const WallTime now = device_.now();
  MutexLock hold(lock_);
  sources_ = std::move(sources);
  start_ = now;
}

namespace {

// The faults every source chooses for the call, in the sources' order.
std::vector<ChosenFault> faultsOf(
    const std::vector<std::shared_ptr<FaultSource>>& sources,
    const SeenCall& seen) {
  std::vector<ChosenFault> chosen;
  for (const auto& source : sources) {
    for (auto& fault : source->faultsFor(seen)) {
      chosen.push_back(std::move(fault));
    }
  }
  return chosen;
}

// The app a fault acts in: the one it names, else the home screen for an
// alert shown and the call's app for anything else.
std::string placeOf(const Fault& fault, const std::string& app) {
  if (fault.in) return *fault.in;
  const bool alert =
      fault.kind == FaultKind::kShow && nodeText(fault.node, "type") == "alert";
  return alert ? std::string(kSpringboard) : app;
}

// The record of a fault, without what its kind adds.
json faultEvent(FaultCall call, const std::string& app, std::uint64_t count,
                FaultKind kind) {
  return {{"event", "fault"},
          {"on", faultCallName(call)},
          {"app", decodeUtf8(app)},
          {"call", count},
          {"did", faultKindName(kind)}};
}

// What a fault leaves of the call (in `verdict`, and the issue it raises),
// and what its kind adds to its record. True when the call ends here: no
// later fault meets it.
bool settle(const Fault& fault, FaultCall call, const std::string& app,
            const std::string* text, std::size_t characters,
            const std::string& in, json& event, FaultDevice::Verdict& verdict,
            std::optional<std::string>& issue) {
  switch (fault.kind) {
    case FaultKind::kFail: {
      const std::string description = faultDescription(fault, call, app);
      // The rule's text may quote what is being typed: the record shows it
      // as the device's own issues do, masked.
      event["description"] =
          decodeUtf8(text ? maskedText(description, *text) : description);
      if (call == FaultCall::kSnapshot) {
        verdict.error = description;
      } else {
        issue = description;
      }
      verdict.proceed = false;
      return true;
    }
    case FaultKind::kLose:
      verdict.proceed = false;
      return true;
    case FaultKind::kDelay:
      event["seconds"] = fault.seconds;
      return false;
    case FaultKind::kKeep: {
      const std::size_t kept =
          std::min({fault.keep, verdict.keep.value_or(characters), characters});
      verdict.keep = kept;
      event["kept"] = kept;
      event["characters"] = characters;
      return false;
    }
    case FaultKind::kUnfocus:
      event["in"] = decodeUtf8(in);
      return false;
    case FaultKind::kState:
      event["in"] = decodeUtf8(in);
      event["state"] = static_cast<int>(fault.state);
      return false;
    case FaultKind::kShow:
      event["in"] = decodeUtf8(in);
      event["node"] = {
          {"type", decodeUtf8(nodeText(fault.node, "type"))},
          {"label", decodeUtf8(nodeText(fault.node, "label"))},
          {"identifier", decodeUtf8(nodeText(fault.node, "identifier"))}};
      return false;
  }
  return false;
}

// Makes the device do what the fault does in `in`; a node that cannot be
// shown is recorded as `failed` with its error.
void act(SimDevice& device, const Fault& fault, const std::string& in,
         json failed) {
  switch (fault.kind) {
    case FaultKind::kDelay:
      device.sleepForTimeInterval(fault.seconds);
      break;
    case FaultKind::kUnfocus:
      device.dropFocus(in);
      break;
    case FaultKind::kState:
      device.setAppState(in, fault.state);
      break;
    case FaultKind::kShow: {
      // A node shown again replaces its earlier copy, so that a rule that
      // fires often does not pile copies up.
      const std::string identifier = nodeText(fault.node, "identifier");
      if (!identifier.empty()) {
        (void)device.perform(in, json{{"remove", identifier}});
      }
      Status shown = device.addNode(in, "", fault.node);
      if (!shown.ok()) {
        failed["error"] = decodeUtf8(shown.error().message);
        device.recordEvent(std::move(failed));
      }
      break;
    }
    case FaultKind::kFail:
    case FaultKind::kLose:
    case FaultKind::kKeep:
      break;
  }
}

}  // namespace

FaultDevice::Verdict FaultDevice::meet(FaultCall call, const std::string& app,
                                       const std::string* text) {
  Verdict verdict;
  std::vector<std::shared_ptr<FaultSource>> from;
  WallTime zero;
  {
    MutexLock hold(lock_);
    from = sources_;
    zero = start_;
  }
  if (from.empty()) return verdict;
  SeenCall seen;
  seen.call = call;
  seen.app = app;
  seen.time = secondsBetween(zero, device_.now());
  seen.appState = device_.application(app)->state();
  seen.characters = text ? characterCount(*text) : 0;
  for (const ChosenFault& choice : faultsOf(from, seen)) {
    const Fault& fault = choice.fault;
    json event = faultEvent(call, app, choice.count, fault.kind);
    for (const auto& [key, value] : choice.by.items()) event[key] = value;
    const std::string in = placeOf(fault, app);
    std::optional<std::string> issue;
    const bool ends = settle(fault, call, app, text, seen.characters, in, event,
                             verdict, issue);
    // Written before the fault acts, so that the record reads in the order
    // things happened: the fault, then what the device did.
    device_.recordEvent(event);
    act(device_, fault, in, faultEvent(call, app, choice.count, fault.kind));
    if (issue) raiseIssue(*issue);
    if (ends) break;
  }
  return verdict;
}

}  // namespace pelmot::platform::sim
