#include "system/described.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/snapshot_walk.h"
#include "platform/text.h"

namespace pelmot::system {
namespace {

using command::Reply;
using platform::ElementType;
using platform::Snapshot;

Reply frameOf(const Snapshot& node) {
  return Reply::array(
      {node.frame.x, node.frame.y, node.frame.width, node.frame.height});
}

Reply noWindow() { return {{"ok", true}, {"alert", nullptr}}; }

}  // namespace

Reply described(const std::shared_ptr<platform::Element>& element) {
  if (!element) return noWindow();
  platform::Result<Snapshot> snapshot = element->snapshot();
  // A window that vanished or cannot be read is reported as no window.
  if (!snapshot.ok()) return noWindow();

  Reply buttons = Reply::array();
  Reply texts = Reply::array();
  std::set<std::string> seenTexts;  // canonical forms of `texts`

  // The whole tree, however deep: a window's buttons may sit at any level.
  platform::walkSnapshot(*snapshot, [&](const Snapshot& node, int) {
    if (node.elementType == ElementType::kButton) {
      // What a button holds is part of the button, never listed apart.
      buttons.push_back(Reply{{"label", node.label},
                              {"identifier", node.identifier},
                              {"frame", frameOf(node)}});
      return platform::Visit::kSkip;
    }
    if (node.elementType == ElementType::kStaticText ||
        node.elementType == ElementType::kTextView) {
      std::string text = node.label;
      if (text.empty()) {
        if (const std::string* value = node.textValue()) text = *value;
      }
      if (!text.empty() && seenTexts.insert(platform::canonical(text)).second) {
        texts.push_back(std::move(text));
      }
    }
    return platform::Visit::kDescend;
  });

  return {{"ok", true},
          {"alert",
           {{"title", snapshot->label},
            {"identifier", snapshot->identifier},
            {"frame", frameOf(*snapshot)},
            {"texts", std::move(texts)},
            {"buttons", std::move(buttons)}}}};
}

}  // namespace pelmot::system
