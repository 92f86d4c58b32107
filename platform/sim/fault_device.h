#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/device.h"
#include "platform/sim/faults.h"
#include "platform/wrapper.h"

// The simulated device with faults: a forwarding wrapper (platform/
// wrapper.h) around a SimDevice, forwarding every call, except that the
// snapshots, taps, drags, keys, typed texts and state reads its fault sources
// pick misbehave (see faults.h). The runner cannot tell such a fault from the
// device's own behaviour: a failed snapshot is an Error, a failed touch or key
// an issue through the issue hook, and shown nodes, state changes and lost
// focus are made with the device's seed calls. Every fault is recorded in the
// device's event record as
//   {"event":"fault","on":CALL,"app":B,"call":N,"did":KIND,...}
// with "rule": I (the schedule's rule) or "chaos": SEED, and what the kind
// needs: "description", "seconds", "kept" and "characters", "state", "in",
// "node" ({"type","label","identifier"}), "error" when a shown node or
// state could not be applied. Typed text is never written.
//
// Threads as the platform interface says: UI calls from the serving
// thread; the sources may be replaced from any thread.
namespace pelmot::platform::sim {

class FaultDevice final : public PlatformWrapper {
 public:
  // `device` must outlive this and every handle made from it. Faults come
  // from `sources`, in order; device time 0 is now.
  FaultDevice(SimDevice& device,
              std::vector<std::shared_ptr<FaultSource>> sources);

  // Platform: the application's handles know their app, which the rules
  // and the event log name.
  std::shared_ptr<Application> application(
      const std::string& bundleIdentifier) override;

  // Replaces the fault sources (a fresh schedule counts calls from 0) and
  // starts device time again at 0. Any thread.
  void setSources(std::vector<std::shared_ptr<FaultSource>> sources);

  SimDevice& device() { return device_; }

  // What is left of a call once its faults have met it.
  struct Verdict {
    bool proceed = true;               // forward the call to the device
    std::optional<std::string> error;  // snapshot: fail with this
    std::optional<std::size_t> keep;   // text: the field keeps this many
  };

  // Meets the faults of one call on `app` (`text`: what a text call types)
  // and applies those that act on the device; the handles' one way in.
  Verdict meet(FaultCall call, const std::string& app,
               const std::string* text = nullptr);

 private:
  SimDevice& device_;
  Mutex lock_;
  WallTime start_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<FaultSource>> sources_ GUARDED_BY(lock_);
};

}  // namespace pelmot::platform::sim
