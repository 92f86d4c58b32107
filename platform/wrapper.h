#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/locks.h"
#include "platform/platform.h"

// A platform that forwards every call to another one, for layers that sit on
// top of a platform without the runner knowing: faults, tracing, a second
// binding's adapter. There is one forwarding class per handle type; every
// handle a wrapper hands out is of its own making (through its wrap* calls),
// so a layer sees each call made through any handle that came from it.
//
// To change one operation, derive from that handle's wrapper, override the
// operation (calling the base to forward), and override the PlatformWrapper's
// wrap* call for that handle type to make yours; the handle's
// bundleIdentifier() says which app the call concerns. To fail an operation
// as the platform does, call raiseIssue from it and return.
//
// Threads: as the target's. A wrapper's handles refer to the wrapper, which
// must outlive them; the target must outlive the wrapper.
namespace pelmot::platform {

class PlatformWrapper;

// Forwards a query; the queries and elements it gives are wrapped.
class QueryWrapper : public Query {
 public:
  QueryWrapper(std::shared_ptr<Query> target, PlatformWrapper& platform);

  std::shared_ptr<Query> matchingLabel(const std::string& label) override;
  std::size_t count() override;
  std::shared_ptr<Element> elementBoundByIndex(std::size_t index) override;
  std::vector<std::shared_ptr<Element>> allElementsBoundByIndex() override;
  std::shared_ptr<Element> firstMatch() override;
  const std::string& bundleIdentifier() const override;

 protected:
  Query& target() const { return *target_; }
  PlatformWrapper& platform() const { return platform_; }

 private:
  std::shared_ptr<Query> target_;
  PlatformWrapper& platform_;
};

namespace wrapper_internal {

// The element operations, forwarded, shared by the element and application
// wrappers. `Interface` is Element or Application.
template <typename Interface>
class ElementForwarding : public Interface {
 public:
  bool exists() override;
  void tap() override;
  bool isHittable() override;
  Result<Snapshot> snapshot() override;
  std::shared_ptr<Query> alerts() override;
  std::shared_ptr<Query> sheets() override;
  std::shared_ptr<Query> descendantsMatchingType(ElementType type) override;
  std::shared_ptr<Coordinate> coordinateWithNormalizedOffset(
      Vector offset) override;
  const std::string& bundleIdentifier() const override;

 protected:
  ElementForwarding(std::shared_ptr<Interface> target,
                    PlatformWrapper& platform);

  Interface& target() const { return *target_; }
  PlatformWrapper& platform() const { return platform_; }

 private:
  std::shared_ptr<Interface> target_;
  PlatformWrapper& platform_;
};

extern template class ElementForwarding<Element>;
extern template class ElementForwarding<Application>;

}  // namespace wrapper_internal

// Forwards an element; the queries and coordinates it gives are wrapped.
class ElementWrapper : public wrapper_internal::ElementForwarding<Element> {
 public:
  ElementWrapper(std::shared_ptr<Element> target, PlatformWrapper& platform)
      : ElementForwarding(std::move(target), platform) {}
};

// Forwards an application: its element operations and its keys.
class ApplicationWrapper
    : public wrapper_internal::ElementForwarding<Application> {
 public:
  ApplicationWrapper(std::shared_ptr<Application> target,
                     PlatformWrapper& platform)
      : ElementForwarding(std::move(target), platform) {}

  AppState state() override;
  void typeKey(const std::string& key, unsigned modifierFlags) override;
  void typeText(const std::string& text) override;
};

// Forwards a coordinate; the coordinates it gives are wrapped.
class CoordinateWrapper : public Coordinate {
 public:
  CoordinateWrapper(std::shared_ptr<Coordinate> target,
                    PlatformWrapper& platform);

  std::shared_ptr<Coordinate> coordinateWithOffset(Vector offset) override;
  Point screenPoint() override;
  void tap() override;
  // Drags on the target to the target's own coordinate behind `to`.
  void pressForDurationThenDragToCoordinate(double pressSeconds, Coordinate& to,
                                            double velocity,
                                            double holdSeconds) override;
  const std::string& bundleIdentifier() const override;

 protected:
  Coordinate& target() const { return *target_; }
  PlatformWrapper& platform() const { return platform_; }

  // The target's coordinate that `to` wraps when `to` was made by the same
  // wrapper as this one; otherwise `to` itself, for the target to judge.
  // This is the one place a handle argument is unwrapped.
  Coordinate& unwrapped(Coordinate& to) const;

 private:
  std::shared_ptr<Coordinate> target_;
  PlatformWrapper& platform_;
};

// Forwards the platform; the applications it gives are wrapped.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}

  std::shared_ptr<Application> application(
      const std::string& bundleIdentifier) override;
  Clock& clock() override;
  std::vector<std::string> preferredLanguages() override;
  std::optional<std::string> defaultSystemRoot() override;
  // Installs the hook on the target too, so that the target's issues and
  // those the wrapper raises reach the same hook.
  void setIssueHook(std::function<void(const std::string&)> hook) override;

  // Delivers an issue to the installed hook, synchronously, as the platform
  // delivers its own: for an operation of the wrapper's that fails. Does
  // nothing without a hook; a hook that throws does not stop the caller.
  void raiseIssue(const std::string& description);

  // The wrapper's handle around each handle of the target (null for null).
  // Override one to put a handle of your own in place.
  virtual std::shared_ptr<Application> wrapApplication(
      std::shared_ptr<Application> target);
  virtual std::shared_ptr<Element> wrapElement(std::shared_ptr<Element> target);
  virtual std::shared_ptr<Query> wrapQuery(std::shared_ptr<Query> target);
  virtual std::shared_ptr<Coordinate> wrapCoordinate(
      std::shared_ptr<Coordinate> target);

 protected:
  Platform& target() const { return target_; }

 private:
  using Hook = std::function<void(const std::string&)>;

  Platform& target_;
  Mutex hookMutex_;
  std::shared_ptr<const Hook> hook_ GUARDED_BY(hookMutex_);
};

}  // namespace pelmot::platform
