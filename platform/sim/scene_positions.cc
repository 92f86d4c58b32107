// Where a scene's frames land on screen: the loader's check that every
// frame, offset and content size, and every node a "show" action appends,
// gives finite screen positions. Apart from the loader, which reads what a
// scene says, as this asks where it puts things.

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/element_types.h"
#include "platform/json_reader.h"
#include "platform/sim/scene.h"

namespace pelmot::platform::sim {
namespace {

// Where a tree's frames land on screen. Outside web views a frame is in
// screen points; inside the outermost web view the device moves it by the
// page's origin, which scrolling changes. `shifts` holds that origin at the
// page's present offset and at both ends of its scroll range: the origins
// the device can give lie between them, and a sum of doubles only grows
// with its terms, so a frame finite at these shifts is finite at all.
struct Landing {
  bool inPage = false;
  std::vector<Vector> shifts{Vector{}};
};

bool finite(const Vector& v) {
  return std::isfinite(v.dx) && std::isfinite(v.dy);
}

// The same sums the device makes to put a frame on screen.
bool finiteOnScreen(const Rect& frame, const Vector& shift) {
  const Rect onScreen{frame.x + shift.dx, frame.y + shift.dy, frame.width,
                      frame.height};
  return std::isfinite(onScreen.minX()) && std::isfinite(onScreen.minY()) &&
         std::isfinite(onScreen.maxX()) && std::isfinite(onScreen.maxY());
}

// The page of an outermost web view, whose own frame is in screen points.
Landing pageOf(const Node& webView) {
  auto originAt = [&](const Vector& offset) {
    return Vector{webView.frame.x - offset.dx, webView.frame.y - offset.dy};
  };
  return Landing{true,
                 {originAt(webView.more().offset), originAt(Vector{}),
                  originAt(webView.maxOffset())}};
}

// Where the children of the last of `ancestors` (root first) land.
Landing landingUnder(const std::vector<NodePtr>& ancestors) {
  for (const auto& ancestor : ancestors) {
    if (ancestor->type == ElementType::kWebView) return pageOf(*ancestor);
  }
  return Landing{};
}

// Checks a node and its subtree where `landing` puts them; `path` is the
// node's JSON path.
void checkPlaced(const Node& node, const std::string& path,
                 const Landing& landing) {
  for (const Vector& shift : landing.shifts) {
    if (!finiteOnScreen(node.frame, shift)) {
      throw JsonError{jsonPath(path, "frame"),
                      landing.inPage
                          ? "moved by its web view's page, the frame reaches "
                            "a screen position that is not finite"
                          : "the frame reaches a screen position that is "
                            "not finite"};
    }
  }
  if (node.type == ElementType::kWebView && !landing.inPage) {
    const Landing page = pageOf(node);
    const Vector size = node.pageSize();
    const Rect area{0, 0, size.dx, size.dy};
    for (std::size_t i = 0; i < page.shifts.size(); ++i) {
      if (finiteOnScreen(area, page.shifts[i])) continue;
      // At the present offset the offset is to blame unless only the page's
      // far edge overflows; at the ends of the scroll range, the page size.
      const bool offsetToBlame =
          i == 0 && (!finite(page.shifts[i]) || !node.more().content);
      if (offsetToBlame) {
        throw JsonError{jsonPath(path, "offset"),
                        "the offset moves the page to a screen position "
                        "that is not finite"};
      }
      throw JsonError{jsonPath(path, "content"),
                      i == 0 ? "the page's size takes it to a screen "
                               "position that is not finite"
                             : "scrolled to an end, the page reaches a "
                               "screen position that is not finite"};
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      checkPlaced(*node.children[i], jsonPath(jsonPath(path, "children"), i),
                  page);
    }
    return;
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    checkPlaced(*node.children[i], jsonPath(jsonPath(path, "children"), i),
                landing);
  }
}

// Where the node of a "show" action would land in the scene as loaded: in
// the first node with its "into" identifier, or the app's root. When that
// node is not there yet, it is checked as the root would hold it; the
// device checks again where it lands when the action runs.
class ShowLandings {
 public:
  explicit ShowLandings(const SceneModel& scene) : scene_(scene) {}

  const Landing& of(const AppModel* app, const std::string& into) {
    auto [entry, added] = cache_.try_emplace({app, into});
    if (added && app) {
      const std::vector<NodePtr> ancestors =
          into.empty() ? std::vector<NodePtr>{app->root}
                       : pathToIdentifier(app->root, into);
      entry->second = landingUnder(ancestors);
    }
    return entry->second;
  }

  const AppModel* app(const std::string& bundle) const {
    for (const auto& model : scene_.apps) {
      if (model.bundle == bundle) return &model;
    }
    return nullptr;
  }

 private:
  const SceneModel& scene_;
  std::map<std::pair<const AppModel*, std::string>, Landing> cache_;
};

// Checks the nodes the "show" actions of a subtree (and of the nodes they
// show) would append. `owner` is the app the subtree's actions act in.
void checkShows(const Node& node, const std::string& path,
                const AppModel& owner, ShowLandings& landings) {
  for (std::size_t i = 0; i < node.more().onTap.size(); ++i) {
    const Action& action = node.more().onTap[i];
    if (action.kind != Action::Kind::kShow) continue;
    const AppModel* target = action.app ? landings.app(*action.app) : &owner;
    const std::string showPath =
        jsonPath(jsonPath(jsonPath(path, "on_tap"), i), "show");
    checkPlaced(*action.node, showPath, landings.of(target, action.identifier));
    checkShows(*action.node, showPath, target ? *target : owner, landings);
  }
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    checkShows(*node.children[i], jsonPath(jsonPath(path, "children"), i),
               owner, landings);
  }
}

// Each screen of an app (its tree first) with the path of its list of
// nodes, handed to `visit`.
template <typename Visitor>
void forEachScreen(const AppModel& app, const std::string& path,
                   Visitor&& visit) {
  visit(app.root->children, jsonPath(path, "tree"));
  for (const ScreenModel& screen : app.screens) {
    visit(screen.nodes, jsonPath(jsonPath(path, "screens"), screen.name));
  }
}

}  // namespace

// The apps' screens first, so that a bad web view is named as such rather
// than through a node shown into it.

void checkScenePositions(const SceneModel& scene) {
  for (std::size_t i = 0; i < scene.apps.size(); ++i) {
    forEachScreen(
        scene.apps[i], jsonPath("/apps", i),
        [](const std::vector<NodePtr>& nodes, const std::string& path) {
          for (std::size_t j = 0; j < nodes.size(); ++j) {
            checkPlaced(*nodes[j], jsonPath(path, j), Landing{});
          }
        });
  }
  ShowLandings landings(scene);
  for (std::size_t i = 0; i < scene.apps.size(); ++i) {
    forEachScreen(
        scene.apps[i], jsonPath("/apps", i),
        [&](const std::vector<NodePtr>& nodes, const std::string& path) {
          for (std::size_t j = 0; j < nodes.size(); ++j) {
            checkShows(*nodes[j], jsonPath(path, j), scene.apps[i], landings);
          }
        });
  }
}

std::vector<NodePtr> pathToIdentifier(const NodePtr& root,
                                      const std::string& identifier) {
  std::vector<NodePtr> path;
  if (identifier.empty()) return path;
  auto search = [&](auto& self, const NodePtr& node) -> bool {
    if (path.size() > kMaxWalkDepth) return false;
    path.push_back(node);
    if (node->identifier == identifier) return true;
    for (const auto& child : node->children) {
      if (self(self, child)) return true;
    }
    path.pop_back();
    return false;
  };
  search(search, root);
  return path;
}

Status checkScreenPositions(const std::vector<NodePtr>& ancestors,
                            const Node& node, const std::string& where) {
  Result<bool> checked = readJson(where + ": ", [&] {
    checkPlaced(node, "", landingUnder(ancestors));
    return true;
  });
  if (!checked.ok()) return checked.error();
  return {};
}

}  // namespace pelmot::platform::sim
