#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "platform/platform.h"
#include "platform/sim/faults.h"
#include "platform/wrapper.h"

// Faults over a platform: a forwarding wrapper (platform/wrapper.h) around
// any platform, forwarding every call, except that the snapshots, taps,
// drags, keys, typed texts and state reads its fault sources pick misbehave
// (see faults.h). The runner cannot tell such a fault from the platform's
// own behaviour: a failed snapshot is an Error, a failed touch or key an
// issue through the issue hook.
//
// Fail, delay and lose need only the platform. Shown nodes, state changes,
// lost focus and text kept in part are made by the simulated device's
// effects (FaultEffects), which also keep the record: each fault is written
// to the device's event record as
//   {"event":"fault","on":CALL,"app":B,"call":N,"did":KIND,...}
// with "rule": I (the schedule's rule) or "chaos": SEED, and what the kind
// needs: "description", "seconds", "kept" and "characters", "state", "in",
// "node" ({"type","label","identifier"}), "error" when a shown node could
// not be applied. Typed text is never written. Without effects, faults of
// the kinds that need them are passed over; read the rules and draw chaos
// with FaultReach::kAnyPlatform to refuse them instead.
//
// Threads as the platform interface says: UI calls from the serving
// thread; the sources may be replaced from any thread.
namespace pelmot::platform::sim {

class SimDevice;

class FaultDevice final : public PlatformWrapper {
 public:
  // Faults over `target` from `sources`, in order; device time 0 is now.
  // `effects` (may be null) makes what only the simulated device can.
  // `target` and `effects` must outlive this and every handle made from it.
  FaultDevice(Platform& target, FaultEffects* effects,
              std::vector<std::shared_ptr<FaultSource>> sources);
  // Over the simulated device, with its effects.
  FaultDevice(SimDevice& device,
              std::vector<std::shared_ptr<FaultSource>> sources);

  // The handles that meet faults: elements and apps (taps, snapshots; an
  // app's keys, text and state) and coordinates (taps, drags).
  std::shared_ptr<Application> wrapApplication(
      std::shared_ptr<Application> target) override;
  std::shared_ptr<Element> wrapElement(
      std::shared_ptr<Element> target) override;
  std::shared_ptr<Coordinate> wrapCoordinate(
      std::shared_ptr<Coordinate> target) override;

  // Replaces the fault sources (a fresh schedule counts calls from 0) and
  // starts device time again at 0. Any thread.
  void setSources(std::vector<std::shared_ptr<FaultSource>> sources);

  // The kinds this wrapper carries out.
  FaultReach reach() const {
    return effects_ ? FaultReach::kAll : FaultReach::kAnyPlatform;
  }

  // Meets the faults of one call on `app` (`text`: what a text call types)
  // and applies those that act on the platform; the handles' one way in.
  FaultVerdict meet(FaultCall call, const std::string& app,
                    const std::string* text = nullptr);

  // The device's effects, or null.
  FaultEffects* effects() const { return effects_; }

 private:
  FaultEffects* const effects_;
  Mutex lock_;
  WallTime start_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<FaultSource>> sources_ GUARDED_BY(lock_);
};

}  // namespace pelmot::platform::sim
