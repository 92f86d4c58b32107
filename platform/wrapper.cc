/*
 * Puts a forwarding layer around a platform and the objects obtained from it. Each wrapper shares
 * ownership of its target, passes calls on to it, and sends returned queries, elements,
 * coordinates and applications back through the `PlatformWrapper`, so a chain of calls stays
 * inside the layer at every step. Plain values such as counts, snapshots and strings come back as
 * the target gave them. Wrappers refer to their `PlatformWrapper` without owning it, so it must
 * outlive them. Issue hooks are also kept here, so that `raiseIssue` can report through the same
 * hook as the target.
 */
#include "platform/wrapper.h"

namespace pelmot::platform {

QueryWrapper::QueryWrapper(std::shared_ptr<Query> target,
                           PlatformWrapper& platform)
    : target_(std::move(target)), platform_(platform) {}

std::shared_ptr<Query> QueryWrapper::matchingLabel(const std::string& label) {
  return platform_.wrapQuery(target_->matchingLabel(label));
}

std::size_t QueryWrapper::count() { return target_->count(); }

std::shared_ptr<Element> QueryWrapper::elementBoundByIndex(std::size_t index) {
  return platform_.wrapElement(target_->elementBoundByIndex(index));
}

std::vector<std::shared_ptr<Element>> QueryWrapper::allElementsBoundByIndex() {
  std::vector<std::shared_ptr<Element>> elements =
      target_->allElementsBoundByIndex();
  // Each slot is replaced in place, so order and length stay the target's and an index means the
  // same on both sides.
  for (std::shared_ptr<Element>& element : elements) {
    element = platform_.wrapElement(std::move(element));
  }
  return elements;
}

std::shared_ptr<Element> QueryWrapper::firstMatch() {
  return platform_.wrapElement(target_->firstMatch());
}

const std::string& QueryWrapper::bundleIdentifier() const {
  return target_->bundleIdentifier();
}

namespace wrapper_internal {

template <typename Interface>
ElementForwarding<Interface>::ElementForwarding(
    std::shared_ptr<Interface> target, PlatformWrapper& platform)
    : target_(std::move(target)), platform_(platform) {}

template <typename Interface>
bool ElementForwarding<Interface>::exists() {
  return target_->exists();
}

template <typename Interface>
void ElementForwarding<Interface>::tap() {
  target_->tap();
}

template <typename Interface>
bool ElementForwarding<Interface>::isHittable() {
  return target_->isHittable();
}

template <typename Interface>
Result<Snapshot> ElementForwarding<Interface>::snapshot() {
  // A snapshot is returned by value with its whole tree, so there is no live object in it to wrap.
  return target_->snapshot();
}

template <typename Interface>
std::shared_ptr<Query> ElementForwarding<Interface>::alerts() {
  return platform_.wrapQuery(target_->alerts());
}

template <typename Interface>
std::shared_ptr<Query> ElementForwarding<Interface>::sheets() {
  return platform_.wrapQuery(target_->sheets());
}

template <typename Interface>
std::shared_ptr<Query> ElementForwarding<Interface>::descendantsMatchingType(
    ElementType type) {
  return platform_.wrapQuery(target_->descendantsMatchingType(type));
}

template <typename Interface>
std::shared_ptr<Coordinate>
ElementForwarding<Interface>::coordinateWithNormalizedOffset(Vector offset) {
  return platform_.wrapCoordinate(
      target_->coordinateWithNormalizedOffset(offset));
}

template <typename Interface>
const std::string& ElementForwarding<Interface>::bundleIdentifier() const {
  return target_->bundleIdentifier();
}

// The member bodies are in this .cc, so other sources can link only against the instantiations
// listed here; a further interface type needs its own line.
template class ElementForwarding<Element>;
template class ElementForwarding<Application>;

}  // namespace wrapper_internal

AppState ApplicationWrapper::state() { return target().state(); }

void ApplicationWrapper::typeKey(const std::string& key,
                                 unsigned modifierFlags) {
  target().typeKey(key, modifierFlags);
}

void ApplicationWrapper::typeText(const std::string& text) {
  target().typeText(text);
}

CoordinateWrapper::CoordinateWrapper(std::shared_ptr<Coordinate> target,
                                     PlatformWrapper& platform)
    : target_(std::move(target)), platform_(platform) {}

std::shared_ptr<Coordinate> CoordinateWrapper::coordinateWithOffset(
    Vector offset) {
  return platform_.wrapCoordinate(target_->coordinateWithOffset(offset));
}

Point CoordinateWrapper::screenPoint() { return target_->screenPoint(); }

void CoordinateWrapper::tap() { target_->tap(); }

const std::string& CoordinateWrapper::bundleIdentifier() const {
  return target_->bundleIdentifier();
}

void CoordinateWrapper::pressForDurationThenDragToCoordinate(
    double pressSeconds, Coordinate& to, double velocity, double holdSeconds) {
  // The target should meet its own kind of coordinate at both ends of the drag, so this layer is
  // taken off `to` first.
  target_->pressForDurationThenDragToCoordinate(pressSeconds, unwrapped(to),
                                                velocity, holdSeconds);
}

// Takes off exactly one layer. With wrapper B around wrapper A, B's coordinate opens to A's, and
// A's own drag call then opens that to the innermost one. The result is borrowed from `to`, which
// must stay alive during the call.
Coordinate& CoordinateWrapper::unwrapped(Coordinate& to) const {
  // A coordinate of another wrapper (or none) is not ours to open: the
  // target gets it as it came and says what it makes of it.
  auto* mine = dynamic_cast<CoordinateWrapper*>(&to);
  // The type alone is not enough: stacked wrappers share this class, so the platform's address
  // tells whose coordinate it is.
  if (mine == nullptr || &mine->platform_ != &platform_) return to;
  return *mine->target_;
}

std::shared_ptr<Application> PlatformWrapper::application(
    const std::string& bundleIdentifier) {
  return wrapApplication(target_.application(bundleIdentifier));
}

Clock& PlatformWrapper::clock() { return target_.clock(); }

std::vector<std::string> PlatformWrapper::preferredLanguages() {
  return target_.preferredLanguages();
}

std::optional<std::string> PlatformWrapper::defaultSystemRoot() {
  return target_.defaultSystemRoot();
}

void PlatformWrapper::setIssueHook(
    std::function<void(const std::string&)> hook) {
  {
    MutexLock lock(hookMutex_);
    // Copied, not moved, because the target still needs `hook` below. An empty function is stored
    // as null, which `raiseIssue` takes as no hook.
    hook_ = hook ? std::make_shared<const Hook>(hook) : nullptr;
  }
  // Runs after the lock is released, so the target's code is never entered with `hookMutex_` held.
  target_.setIssueHook(std::move(hook));
}

void PlatformWrapper::raiseIssue(const std::string& description) {
  std::shared_ptr<const Hook> hook;
  {
    MutexLock lock(hookMutex_);
    // Only the pointer is copied under the lock. The hook then runs unlocked, so it may itself
    // call `setIssueHook`, and this copy keeps it alive if it is replaced meanwhile.
    hook = hook_;
  }
  if (!hook) return;
  // Called from inside a platform operation, which must not fail by
  // throwing: the platform reports failures through the hook alone.
  try {
    (*hook)(description);
  } catch (...) {
  }
}

std::shared_ptr<Application> PlatformWrapper::wrapApplication(
    std::shared_ptr<Application> target) {
  // Null stays null, here and in the other wrap functions, so a caller's null test still works and
  // no wrapper has an empty target.
  if (!target) return nullptr;
  return std::make_shared<ApplicationWrapper>(std::move(target), *this);
}

std::shared_ptr<Element> PlatformWrapper::wrapElement(
    std::shared_ptr<Element> target) {
  if (!target) return nullptr;
  return std::make_shared<ElementWrapper>(std::move(target), *this);
}

std::shared_ptr<Query> PlatformWrapper::wrapQuery(
    std::shared_ptr<Query> target) {
  if (!target) return nullptr;
  return std::make_shared<QueryWrapper>(std::move(target), *this);
}

std::shared_ptr<Coordinate> PlatformWrapper::wrapCoordinate(
    std::shared_ptr<Coordinate> target) {
  if (!target) return nullptr;
  return std::make_shared<CoordinateWrapper>(std::move(target), *this);
}

}  // namespace pelmot::platform
