// The handles of the simulated device: applications, queries, elements and
// coordinates. They hold the query that made them, never a node, and ask
// the device to resolve it each time they are used.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/element_types.h"
#include "platform/sim/core.h"

namespace pelmot::platform::sim {
namespace {

// A chain of lazily resolved handles: a query holds the application or element it searches, an
// element holds its query and an index, and a coordinate holds what it is measured from. Making a
// handle searches nothing; the calls that act pass it to the shared Core. locate() then walks back
// along the chain to the application, and expects the device lock to be held already. Each handle
// owns the one it was made from and never the reverse, so a chain lives as long as its last handle
// and forms no cycle.
constexpr char kForeignEnd[] =
    "The drag's end coordinate was not made by this device.";

// Declared ahead because ElementBase hands out coordinates, while SimCoordinate is defined only
// after it.
std::shared_ptr<Coordinate> coordinateFor(std::shared_ptr<Core> core,
                                          std::shared_ptr<Locatable> base,
                                          Vector normalized);

class SimQuery final : public Query,
                       public std::enable_shared_from_this<SimQuery> {
 public:
  SimQuery(std::shared_ptr<Core> core, std::shared_ptr<Locatable> base,
           ElementType type, std::vector<std::string> labels)
      : core_(std::move(core)),
        base_(std::move(base)),
        type_(type),
        labels_(std::move(labels)) {}

  std::shared_ptr<Query> matchingLabel(const std::string& label) override {
    // Narrowing works on a copy, so this query keeps its own labels. The new query starts with an
    // empty match list, as matches found for fewer labels would not fit it.
    auto labels = labels_;
    labels.push_back(label);
    return std::make_shared<SimQuery>(core_, base_, type_, std::move(labels));
  }
  std::size_t count() override {
    return core_->count(*base_, type_, labels_, matches_);
  }
  std::shared_ptr<Element> elementBoundByIndex(std::size_t index) override;
  std::vector<std::shared_ptr<Element>> allElementsBoundByIndex() override {
    std::vector<std::shared_ptr<Element>> out;
    // The count is taken once, but each element is looked up again when used. If three matches
    // shrink to two afterwards, the third handle simply locates nothing.
    const std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i) out.push_back(elementBoundByIndex(i));
    return out;
  }
  std::shared_ptr<Element> firstMatch() override;
  const std::string& bundleIdentifier() const override { return bundle(); }

  // Under the device lock, which the core holds whenever it asks a handle
  // to locate: the analysis cannot follow a lock through the Locatable
  // interface, so the body says so with assertLocked().
  std::optional<LocatedNode> locate(Core& core, std::size_t index, double t) {
    core.assertLocked();
    const std::vector<LocatedNode>& found =
        core.matchesOf(*base_, type_, labels_, matches_, t);
    // An index past the matches means absence, not an error: with two matches, index 2 gives
    // nullopt. This also covers firstMatch() on an empty list, as 0 >= 0.
    if (index >= found.size()) return std::nullopt;
    return found[index];
  }
  const std::string& bundle() const { return base_->bundle(); }
  // Builds on the base's own text, so nested queries read from the application inwards, as in:
  // Application 'a' > descendants with label == "OK".
  std::string describe() const {
    std::string text = base_->describe() + " > ";
    text += type_ == ElementType::kAny
                ? std::string("descendants")
                : std::string(elementTypeName(type_)) + " descendants";
    for (const auto& label : labels_)
      text += " with label == \"" + label + "\"";
    return text;
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<Locatable> base_;
  ElementType type_;
  std::vector<std::string> labels_;
  // Guarded by the device lock: only the core reads and fills it, under
  // its lock (count, matchesOf). Not annotated: the core's lock is private
  // to it, and the query hands the list over by reference.
  MatchList matches_;
};

// The shared behaviour of element handles (the app and query results).
template <typename Base>
class ElementBase : public Base, public Locatable {
 public:
  explicit ElementBase(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  bool exists() override { return core_->exists(*this); }
  void tap() override { core_->tapElement(*this); }
  bool isHittable() override { return core_->hittable(*this); }
  Result<Snapshot> snapshot() override { return core_->snapshot(*this); }
  std::shared_ptr<Query> alerts() override {
    return descendantsMatchingType(ElementType::kAlert);
  }
  std::shared_ptr<Query> sheets() override {
    return descendantsMatchingType(ElementType::kSheet);
  }
  std::shared_ptr<Query> descendantsMatchingType(ElementType type) override {
    return std::make_shared<SimQuery>(core_, self(), type,
                                      std::vector<std::string>{});
  }
  std::shared_ptr<Coordinate> coordinateWithNormalizedOffset(
      Vector offset) override {
    return coordinateFor(core_, self(), offset);
  }
  const std::string& bundleIdentifier() const override {
    return this->bundle();
  }

 protected:
  // The shared pointer that queries and coordinates keep as their base. Each concrete class
  // supplies it from its own enable_shared_from_this, so a handle must already be owned by a
  // shared_ptr, and this cannot be called from a constructor.
  virtual std::shared_ptr<Locatable> self() = 0;
  std::shared_ptr<Core> core_;
};

// How an element was bound to its query, for its description.
enum class Binding { kByIndex, kFirstMatch };

class SimElement final : public ElementBase<Element>,
                         public std::enable_shared_from_this<SimElement> {
 public:
  SimElement(std::shared_ptr<Core> core, std::shared_ptr<SimQuery> query,
             std::size_t index, Binding binding)
      : ElementBase(std::move(core)),
        query_(std::move(query)),
        index_(index),
        binding_(binding) {}

  std::optional<LocatedNode> locate(Core& core, double t) override {
    // The index is applied to the matches at time t, so a handle stands for a position, not a
    // node. With matches A, B, C, index 1 is B; once A is gone, the same handle means C.
    return query_->locate(core, index_, t);
  }
  std::string describe() const override {
    // The binding changes only this text: a first match and element 0 of the same query are
    // located alike.
    return (binding_ == Binding::kFirstMatch
                ? std::string("first match")
                : "element " + std::to_string(index_)) +
           " of {" + query_->describe() + "}";
  }
  const std::string& bundle() const override { return query_->bundle(); }

 protected:
  std::shared_ptr<Locatable> self() override { return shared_from_this(); }

 private:
  std::shared_ptr<SimQuery> query_;
  std::size_t index_;
  Binding binding_;
};

// The end of every chain. It knows its app only by bundle identifier, and state and typed input go
// to Core by that identifier rather than through locate().
class SimApplication final
    : public ElementBase<Application>,
      public std::enable_shared_from_this<SimApplication> {
 public:
  SimApplication(std::shared_ptr<Core> core, std::string bundle)
      : ElementBase(std::move(core)), bundle_(std::move(bundle)) {}

  AppState state() override { return core_->state(bundle_); }
  void typeKey(const std::string& key, unsigned modifierFlags) override {
    core_->typeKey(bundle_, key, modifierFlags);
  }
  void typeText(const std::string& text) override {
    core_->typeText(bundle_, text);
  }

  // The root is there whenever the app can be read, whatever the time.
  std::optional<LocatedNode> locate(Core& core, double /*t*/) override {
    core.assertLocked();
    return core.rootOf(bundle_);
  }
  std::string describe() const override {
    return "Application '" + bundle_ + "'";
  }
  const std::string& bundle() const override { return bundle_; }
  bool isApplication() const override { return true; }

 protected:
  std::shared_ptr<Locatable> self() override { return shared_from_this(); }

 private:
  std::string bundle_;
};

std::shared_ptr<Element> SimQuery::elementBoundByIndex(std::size_t index) {
  // Succeeds whatever the index, even with no matches; absence shows only when the element is
  // used.
  return std::make_shared<SimElement>(core_, shared_from_this(), index,
                                      Binding::kByIndex);
}

std::shared_ptr<Element> SimQuery::firstMatch() {
  return std::make_shared<SimElement>(core_, shared_from_this(), 0,
                                      Binding::kFirstMatch);
}

class SimCoordinate final : public Coordinate {
 public:
  SimCoordinate(std::shared_ptr<Core> core, std::shared_ptr<Locatable> base,
                Vector normalized, Vector offset)
      : core_(std::move(core)),
        base_(std::move(base)),
        normalized_(normalized),
        offset_(offset) {}

  std::shared_ptr<Coordinate> coordinateWithOffset(Vector offset) override {
    // Offsets add up while the base and normalized part stay: {3, 4} followed by {10, 0} gives
    // {13, 4}. This coordinate is left unchanged.
    return std::make_shared<SimCoordinate>(
        core_, base_, normalized_,
        Vector{offset_.dx + offset.dx, offset_.dy + offset.dy});
  }
  Point screenPoint() override {
    // Without a resolved point the bare offset is returned and no issue is recorded, so a caller
    // cannot tell this from a real position. Actions go through resolveOrRecord() instead.
    return resolve().value_or(Point{offset_.dx, offset_.dy});
  }
  void tap() override {
    if (auto p = resolveOrRecord()) core_->tapAt(*p);
  }
  void pressForDurationThenDragToCoordinate(double pressSeconds, Coordinate& to,
                                            double velocity,
                                            double holdSeconds) override {
    // The start is resolved first and a failure returns at once, so at most one issue is reported
    // here before the drag.
    auto from = resolveOrRecord();
    if (!from) return;
    // Only the device's own coordinates say whether their element is still
    // there; a wrapper hands over the coordinate it wraps. A coordinate of
    // another simulated device is no more this device's than a wrapper's.
    auto* own = dynamic_cast<SimCoordinate*>(&to);
    // The null test must come first, as the cast yields null for a wrapper. Devices are compared
    // by Core identity, not by content.
    if (own == nullptr || own->core_ != core_) {
      core_->reportIssue(kForeignEnd);
      return;
    }
    std::optional<Point> end = own->resolveOrRecord();
    if (!end) return;
    // Both ends are plain points by now, so the drag does not depend on finding either element
    // again.
    core_->drag(*from, *end, pressSeconds, velocity, holdSeconds);
  }
  const std::string& bundleIdentifier() const override {
    return base_->bundle();
  }

 private:
  std::optional<Point> resolve() {
    return core_->pointFor(*base_, normalized_, offset_);
  }
  std::optional<Point> resolveOrRecord() {
    auto p = resolve();
    // The description carries the whole chain, so the issue tells which query came up empty.
    if (!p) core_->reportIssue("No matches found for " + base_->describe());
    return p;
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<Locatable> base_;
  Vector normalized_;
  Vector offset_;
};

std::shared_ptr<Coordinate> coordinateFor(std::shared_ptr<Core> core,
                                          std::shared_ptr<Locatable> base,
                                          Vector normalized) {
  return std::make_shared<SimCoordinate>(std::move(core), std::move(base),
                                         normalized, Vector{});
}

}  // namespace

std::shared_ptr<Application> makeApplication(std::shared_ptr<Core> core,
                                             const std::string& bundle) {
  // Must be made shared, as self() relies on it. Every handle derived from this application shares
  // the same Core.
  return std::make_shared<SimApplication>(std::move(core), bundle);
}

}  // namespace pelmot::platform::sim
