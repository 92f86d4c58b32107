/*
 * Builds a simulated device from scene JSON or a list of bundles, then serves it by passing calls
 * on to one shared Core. fromFile reads the text and hands it to fromJson, which parses it into a
 * scene model and moves that model into the Core; withApps fills a model by hand instead. Calls
 * that bring in JSON later parse it here first, so the Core receives only parsed scenes, nodes and
 * actions. The fault rules are the one thing kept beside the Core, for a wrapper around the device
 * to read.
 */
#include "platform/sim/device.h"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <filesystem>
#include <utility>

#include "platform/sim/core.h"
#include "platform/sim/scene.h"
#include "platform/sim/scene_file.h"

namespace pelmot::platform::sim {

namespace {

// The parsed JSON document of a big scene takes more memory than the model
// made from it, and the allocator keeps what it frees for later use: give
// those pages back, so that a device holding a big screen holds only that.
void returnFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

struct SimDevice::State {
  std::shared_ptr<Core> core;
  // Stays empty for a device made by withApps. replaceScene leaves it alone, so the rules remain
  // those of the scene the device was made from.
  std::vector<FaultRule> faults;  // set once, when the scene is loaded
};

SimDevice::SimDevice(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is an incomplete type in the header, and the unique_ptr that owns it
// can only be destroyed where State is complete.
SimDevice::~SimDevice() = default;

Result<std::unique_ptr<SimDevice>> SimDevice::fromFile(const std::string& path,
                                                       ClockMode clock) {
  Result<std::string> text = readBoundedFile(path, kSceneFile);
  if (!text.ok()) return text.error();
  // Standard input's relative paths are the current directory's.
  std::filesystem::path dir = path == "-"
                                  ? std::filesystem::path()
                                  : std::filesystem::path(path).parent_path();
  // "scenes/a.json" gives the base directory "scenes"; a bare "a.json" and "-" both give an empty
  // path, which becomes ".". The path goes along a second time as the name that error messages
  // use.
  return fromJson(*text, dir.empty() ? "." : dir.string(), path, clock);
}

Result<std::unique_ptr<SimDevice>> SimDevice::fromJson(
    const std::string& text, const std::string& baseDir,
    const std::string& name, ClockMode clock) {
  auto scene = parseScene(text, name, baseDir);
  if (!scene.ok()) return scene.error();
  auto state = std::make_unique<State>();
  // Must come before the next line, which moves the whole scene into the Core; after that the
  // scene's members can no longer be relied on.
  state->faults = std::move(scene->faults);
  state->core = std::make_shared<Core>(std::move(scene.value()), clock);
  // The parser's document and the tree it made are gone by now; the
  // device holds its own copy.
  returnFreedMemory();
  // make_unique cannot reach the private constructor, so the object is made with new and owned at
  // once.
  return std::unique_ptr<SimDevice>(new SimDevice(std::move(state)));
}

std::unique_ptr<SimDevice> SimDevice::withApps(
    const std::vector<std::string>& bundles, ClockMode clock) {
  SceneModel scene;
  // Goes first so that the home screen's app lies beneath the bundles, and so that the check below
  // also finds it when a caller lists its identifier.
  addHomeScreen(scene);
  for (const std::string& bundle : bundles) {
    // Looks through the apps added so far, which makes the first of two equal bundles win: "a",
    // "", "a", "b" adds "a" and then "b".
    const bool installed =
        std::any_of(scene.apps.begin(), scene.apps.end(),
                    [&](const AppModel& app) { return app.bundle == bundle; });
    if (!bundle.empty() && !installed) {
      scene.apps.push_back(emptyApp(bundle, bundle, scene));
    }
  }
  auto state = std::make_unique<State>();
  state->core = std::make_shared<Core>(std::move(scene), clock);
  return std::unique_ptr<SimDevice>(new SimDevice(std::move(state)));
}

std::shared_ptr<Application> SimDevice::application(
    const std::string& bundleIdentifier) {
  // FaultDevice::meet calls state() on the handle it gets from here without checking for null, so
  // this has to return a handle for each app whose calls pass through that wrapper.
  return makeApplication(state_->core, bundleIdentifier);
}

Clock& SimDevice::clock() { return state_->core->clock(); }

std::vector<std::string> SimDevice::preferredLanguages() {
  return state_->core->languages();
}

std::optional<std::string> SimDevice::defaultSystemRoot() {
  return state_->core->systemRoot();
}

void SimDevice::setIssueHook(std::function<void(const std::string&)> hook) {
  state_->core->setIssueHook(std::move(hook));
}

void SimDevice::advance(double seconds) { state_->core->advance(seconds); }

Status SimDevice::openEventLog(const std::string& path,
                               const nlohmann::json& first) {
  return state_->core->openEventLog(path, first);
}

void SimDevice::setEventTags(nlohmann::json tags) {
  state_->core->setEventTags(std::move(tags));
}

void SimDevice::setEventWatch(std::function<void(const EventSeen&)> watch) {
  state_->core->setEventWatch(std::move(watch));
}

std::vector<nlohmann::json> SimDevice::timedChanges(double from,
                                                    double to) const {
  return state_->core->timedChanges(from, to);
}

bool SimDevice::hasTimedNodes() const { return state_->core->hasTimedNodes(); }

SimDevice::ScreenMap SimDevice::screenMap(const std::string& bundle) const {
  return state_->core->screenMap(bundle);
}

double SimDevice::secondsAt(WallTime moment) const {
  return state_->core->secondsAt(moment);
}

std::optional<SimDevice::SnapshotWithHidden> SimDevice::look(
    const std::string& bundle) const {
  SnapshotWithHidden out;
  // The Core fills the hidden flags through the reference while it returns the snapshot. When it
  // returns nothing, the flags are dropped with the local.
  std::optional<Snapshot> looked = state_->core->look(bundle, out.hidden);
  if (!looked) return std::nullopt;
  out.snapshot = std::move(*looked);
  return out;
}

std::vector<nlohmann::json> SimDevice::events() const {
  return state_->core->events();
}

std::vector<std::string> SimDevice::issues() const {
  return state_->core->issues();
}

void SimDevice::setAppState(const std::string& bundle, AppState state) {
  state_->core->setAppState(bundle, state);
}

Status SimDevice::replaceScene(const std::string& text,
                               const std::string& baseDir,
                               const std::string& name) {
  // Parsing comes before the Core is touched, so a scene that does not parse returns its error
  // with the present apps still in place.
  auto scene = parseScene(text, name, baseDir);
  if (!scene.ok()) return scene.error();
  Status replaced = state_->core->replaceScene(std::move(scene.value()));
  returnFreedMemory();
  return replaced;
}

Status SimDevice::addNode(const std::string& bundle,
                          const std::string& parentIdentifier,
                          const nlohmann::json& node) {
  // The node is checked before the app and parent are looked up: when both the node and the parent
  // are bad, the error is about the node.
  auto parsed = parseNode(node, "node");
  if (!parsed.ok()) return parsed.error();
  return state_->core->addNode(bundle, parentIdentifier,
                               std::move(parsed.value()));
}

Status SimDevice::perform(const std::string& bundle,
                          const nlohmann::json& action) {
  auto parsed = parseAction(action, "action");
  if (!parsed.ok()) return parsed.error();
  return state_->core->perform(bundle, parsed.value());
}

void SimDevice::dropFocus(const std::string& bundle) {
  state_->core->dropFocus(bundle);
}

void SimDevice::typeTextKeeping(const std::string& bundle,
                                const std::string& text, std::size_t keep) {
  // With the text "hello" and a keep of 2, the field receives "he". FaultApplication::typeText
  // comes this way when a fault's verdict carries a keep count.
  state_->core->typeText(bundle, text, keep);
}

void SimDevice::recordEvent(nlohmann::json event) {
  state_->core->recordEvent(std::move(event));
}

Status SimDevice::showNode(const std::string& bundle,
                           const nlohmann::json& node) {
  auto identifier = node.find("identifier");
  // The string test guards the get, which throws on another type. A node that is not an object has
  // no identifier to find, so it skips the removal and is left to addNode to judge. The removal
  // has to precede the append, since both nodes carry the same identifier and a later removal
  // could take the new one. Its status is ignored because there may be no old node to remove.
  if (identifier != node.end() && identifier->is_string() &&
      !identifier->get<std::string>().empty()) {
    (void)perform(bundle, nlohmann::json{{"remove", *identifier}});
  }
  return addNode(bundle, "", node);
}

const std::vector<FaultRule>& SimDevice::faultRules() const {
  // The reference points into the device's own state, so it is good only while the device lives.
  return state_->faults;
}

void SimDevice::setSnapshotFails(const std::string& bundle,
                                 std::int64_t count) {
  state_->core->setSnapshotFails(bundle, count);
}

void SimDevice::setSnapshotDelay(const std::string& bundle, double seconds) {
  state_->core->setSnapshotDelay(bundle, seconds);
}

std::optional<std::string> SimDevice::fieldText(const std::string& bundle,
                                                const std::string& identifier) {
  return state_->core->fieldText(bundle, identifier);
}

std::optional<std::string> SimDevice::focusedIdentifier(
    const std::string& bundle) {
  return state_->core->focusedIdentifier(bundle);
}

Result<SimDevice::SnapshotWithHidden> SimDevice::snapshotWithHidden(
    const std::string& bundle) {
  // Held in a local for the whole call, because target below is a plain pointer into this object.
  const std::shared_ptr<Application> app = application(bundle);
  // Every handle the device makes is one of its own.
  auto* target = dynamic_cast<Locatable*>(app.get());
  // The cast also gives null for a null handle, so both cases end in this error.
  if (!target) return Error{"cannot snapshot '" + bundle + "'"};
  SnapshotWithHidden out;
  Result<Snapshot> taken = state_->core->snapshot(*target, &out.hidden);
  if (!taken.ok()) return taken.error();
  out.snapshot = std::move(*taken);
  return out;
}

void SimDevice::clearRecord() { state_->core->clearRecord(); }

void SimDevice::setCaching(bool on) { state_->core->setCaching(on); }

std::vector<std::string> SimDevice::bundles() const {
  return state_->core->bundles();
}

Rect SimDevice::screen() const { return state_->core->screen(); }

ClockMode SimDevice::clockMode() const { return state_->core->mode(); }

}  // namespace pelmot::platform::sim
