// The fault wrapper: handles that meet the faults their sources choose on
// the way to the platform, each knowing its app from the handle it wraps.

#include "platform/sim/fault_device.h"

#include <utility>

#include "platform/record_kinds.h"
#include "platform/sim/device.h"
#include "platform/text.h"

namespace pelmot::platform::sim {

using nlohmann::json;

namespace {

// The element operations faults meet, of both element handles and the
// app's.
template <typename Base>
class FaultElementOf : public Base {
 public:
  template <typename Target>
  FaultElementOf(std::shared_ptr<Target> target, FaultDevice& faults)
      : Base(std::move(target), faults), faults_(faults) {}

  void tap() override {
    // A fail or a lose clears `proceed`, and the tap then never reaches the platform. Other
    // faults, such as a delay, have already acted inside `meet` by the time the real tap is made.
    if (faults_.meet(FaultCall::kTap, this->bundleIdentifier()).proceed) {
      Base::tap();
    }
  }
  Result<Snapshot> snapshot() override {
    // A failed snapshot comes back as `verdict.error`, because the caller gets a Result that can
    // carry it. `proceed` is not looked at: of the kinds that clear it, lose does not apply to
    // snapshots and fail sets the error as well.
    FaultVerdict verdict =
        faults_.meet(FaultCall::kSnapshot, this->bundleIdentifier());
    if (verdict.error) return Error{*verdict.error};
    return Base::snapshot();
  }

 protected:
  FaultDevice& faults_;
};

using FaultElement = FaultElementOf<ElementWrapper>;

class FaultApplication final : public FaultElementOf<ApplicationWrapper> {
 public:
  using FaultElementOf::FaultElementOf;

  // The faults are met before the state is read, so a fault that changes the app's state already
  // shows in this read. The verdict is dropped because fail and lose, the kinds that stop a call,
  // do not apply to state reads.
  AppState state() override {
    (void)faults_.meet(FaultCall::kState, bundleIdentifier());
    return ApplicationWrapper::state();
  }
  void typeKey(const std::string& key, unsigned modifierFlags) override {
    if (faults_.meet(FaultCall::kKey, bundleIdentifier()).proceed) {
      ApplicationWrapper::typeKey(key, modifierFlags);
    }
  }
  void typeText(const std::string& text) override {
    // The text goes along so that its characters can be counted and so that a fail's description
    // can be masked in the record.
    FaultVerdict verdict =
        faults_.meet(FaultCall::kText, bundleIdentifier(), &text);
    if (!verdict.proceed) return;
    if (verdict.keep && faults_.effects() != nullptr) {
      // The keyboard loses keystrokes in the field; what the framework was
      // asked to type, and quotes in any issue, is the whole text.
      faults_.effects()->typeTextKeeping(bundleIdentifier(), text,
                                         *verdict.keep);
    } else {
      ApplicationWrapper::typeText(text);
    }
  }
};

class FaultCoordinate final : public CoordinateWrapper {
 public:
  FaultCoordinate(std::shared_ptr<Coordinate> target, FaultDevice& faults)
      : CoordinateWrapper(std::move(target), faults), faults_(faults) {}

  void tap() override {
    if (faults_.meet(FaultCall::kTap, bundleIdentifier()).proceed) {
      CoordinateWrapper::tap();
    }
  }
  void pressForDurationThenDragToCoordinate(double pressSeconds, Coordinate& to,
                                            double velocity,
                                            double holdSeconds) override {
    // The drag counts as a call on the app of the coordinate it starts from; `to` plays no part in
    // choosing faults.
    if (!faults_.meet(FaultCall::kDrag, bundleIdentifier()).proceed) return;
    CoordinateWrapper::pressForDurationThenDragToCoordinate(
        pressSeconds, to, velocity, holdSeconds);
  }

 private:
  FaultDevice& faults_;
};

// The faults every source chooses for the call, in the sources' order.
std::vector<ChosenFault> faultsOf(
    const std::vector<std::shared_ptr<FaultSource>>& sources,
    const SeenCall& seen) {
  std::vector<ChosenFault> chosen;
  // Every source is asked about every call, even when a fault of an earlier source will end it, so
  // that each one's counts and random draws move on alike.
  for (const auto& source : sources) {
    for (auto& fault : source->faultsFor(seen)) {
      chosen.push_back(std::move(fault));
    }
  }
  return chosen;
}

// The record of a fault, without what its kind adds.
json faultEvent(FaultCall call, const std::string& app, std::uint64_t count,
                FaultKind kind) {
  return {{kEventKey, recordKindName(RecordKind::kFault)},
          {"on", faultCallName(call)},
          {"app", decodeUtf8(app)},
          {"call", count},
          {"did", faultKindName(kind)}};
}

}  // namespace

FaultDevice::FaultDevice(Platform& target, FaultEffects* effects,
                         std::vector<std::shared_ptr<FaultSource>> sources)
    : PlatformWrapper(target),
      effects_(effects),
      start_(target.now()),
      sources_(std::move(sources)) {}

// The device is passed twice, once as the platform to wrap and once as the effects, since it
// implements both interfaces.
FaultDevice::FaultDevice(SimDevice& device,
                         std::vector<std::shared_ptr<FaultSource>> sources)
    : FaultDevice(device, &device, std::move(sources)) {}

std::shared_ptr<Application> FaultDevice::wrapApplication(
    std::shared_ptr<Application> target) {
  if (!target) return nullptr;
  return std::make_shared<FaultApplication>(std::move(target), *this);
}

std::shared_ptr<Element> FaultDevice::wrapElement(
    std::shared_ptr<Element> target) {
  if (!target) return nullptr;
  return std::make_shared<FaultElement>(std::move(target), *this);
}

std::shared_ptr<Coordinate> FaultDevice::wrapCoordinate(
    std::shared_ptr<Coordinate> target) {
  if (!target) return nullptr;
  return std::make_shared<FaultCoordinate>(std::move(target), *this);
}

void FaultDevice::setSources(
    std::vector<std::shared_ptr<FaultSource>> sources) {
  // The clock is read before the lock is taken, so no call into the platform is made while holding
  // it.
  const WallTime now = target().now();
  MutexLock hold(lock_);
  sources_ = std::move(sources);
  start_ = now;
}

FaultVerdict FaultDevice::meet(FaultCall call, const std::string& app,
                               const std::string* text) {
  FaultVerdict verdict;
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
  seen.time = secondsBetween(zero, target().now());
  seen.appState = target().application(app)->state();
  seen.characters = text ? characterCount(*text) : 0;
  FaultMeeting meeting{call, app, text, seen.characters, {}};
  for (const ChosenFault& choice : faultsOf(from, seen)) {
    const Fault& fault = choice.fault;
    if (effects_ == nullptr && faultNeedsEffects(fault.kind)) continue;
    json event = faultEvent(call, app, choice.count, fault.kind);
    for (const auto& [key, value] : choice.by.items()) event[key] = value;
    meeting.in = faultPlace(fault, app);
    std::optional<std::string> issue;
    const bool ends = settleFault(fault, meeting, event, verdict, issue);
    // Written before the fault acts, so that the record reads in the order
    // things happened: the fault, then what the device did.
    if (effects_ != nullptr) effects_->recordEvent(event);
    actFault(fault, meeting, target(), effects_,
             faultEvent(call, app, choice.count, fault.kind));
    if (issue) raiseIssue(*issue);
    // A call held so long that its job has passed its limit, or serving is
    // ending, is not carried out (see Clock::pastSleepBound).
    if (fault.kind == FaultKind::kDelay && target().clock().pastSleepBound()) {
      verdict.proceed = false;
    }
    if (ends) break;
  }
  return verdict;
}

}  // namespace pelmot::platform::sim
