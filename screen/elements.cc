#include "screen/elements.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/snapshot_walk.h"
#include "platform/text.h"
#include "screen/app_snapshots.h"
#include "screen/keyboard.h"

namespace pelmot::screen {
namespace {

using platform::ElementType;
using platform::Rect;
using platform::Snapshot;
using platform::Visit;

using Kind = platform::ElementKind;

std::string_view textValueOf(const Snapshot& node) {
  const std::string* value = node.textValue();
  return value ? std::string_view(*value) : std::string_view();
}

// What covers part of one app's screen, found before its elements are walked.
struct Covers {
  std::optional<double> keyboardLine;  // at or below it lies the keyboard
  Bars bars;                           // over the app's web pages
};

Covers coversIn(const Snapshot& root) {
  Covers covers;
  Covering covering = coveringIn(root);
  if (const std::optional<KeyboardFinding>& found = covering.keyboard) {
    double line = found->keyboard.minY();
    for (const Rect& member : found->bar) line = std::min(line, member.minY());
    covers.keyboardLine = line;
  }
  covers.bars = covering.bars;
  // A bottom bar at the keyboard belongs to the keyboard (its accessory
  // bar, say) and does not cut the page any further.
  if (covers.keyboardLine && covers.bars.bottom &&
      *covers.bars.bottom >= *covers.keyboardLine - 1) {
    covers.bars.bottom.reset();
  }
  return covers;
}

// The call's state, shared by the walks of every app.
class Collection {
 public:
  explicit Collection(const Rect& window) : window_(window) {}

  // Walks one app's snapshot into records owned by the app at `owner`.
  void walk(const Snapshot& root, std::size_t owner, const Covers& covers) {
    platform::walkSnapshot(
        root, /*inWeb=*/false,
        [&](const Snapshot& node, int, bool& inWeb) {
          return visit(node, inWeb, owner, covers);
        },
        platform::kDeepestLevel);
  }

  Elements result() && {
    Elements out = std::move(elements_);
    out.page = pageTitle_ ? std::move(pageTitle_) : std::move(fallbackTitle_);
    return out;
  }

 private:
  Visit visit(const Snapshot& node, bool& inWeb, std::size_t owner,
              const Covers& covers) {
    if (node.elementType == ElementType::kKeyboard) return Visit::kSkip;
    if (node.elementType == ElementType::kWebView) {
      if (!pageTitle_) {
        std::string label = platform::trimmed(node.label);
        const Rect& frame = node.frame;
        if (!label.empty() && frame.width >= 1 && frame.height >= 1 &&
            window_.contains({frame.midX(), frame.midY()})) {
          pageTitle_ = std::move(label);
        }
      }
      inWeb = true;  // for the subtree only: each child gets its own copy
      return Visit::kDescend;
    }
    const std::optional<Kind> kind = platform::kindOf(node.elementType);
    if (!kind) return Visit::kDescend;

    const std::optional<Rect> shown = visiblePart(node.frame, inWeb, covers);
    if (!shown) return Visit::kDescend;

    std::string label = platform::trimmed(node.label);
    if (label.empty() && *kind == Kind::kField) {
      label = platform::trimmed(node.placeholderValue.value_or(""));
    } else if (label.empty() && *kind == Kind::kText) {
      label = platform::trimmed(textValueOf(node));
    }
    if (*kind == Kind::kText && inWeb && !fallbackTitle_ && !label.empty()) {
      fallbackTitle_ = label;
    }
    if (!label.empty()) {
      record(node, *kind, std::move(label), *shown, inWeb, owner);
    }

    // What a button or link holds is part of it, listed or not.
    if (*kind == Kind::kButton || *kind == Kind::kLink) return Visit::kSkip;
    return Visit::kDescend;
  }

  // The part of `frame` a user sees, or absent when that part is too small,
  // its centre lies outside the window, or the keyboard covers it. Inside a
  // web page the bars cut the element; outside, the keyboard hides it.
  std::optional<Rect> visiblePart(const Rect& frame, bool inWeb,
                                  const Covers& covers) const {
    Rect shown = frame;
    if (inWeb) {
      const double upper =
          std::max(frame.minY(), covers.bars.top.value_or(frame.minY()));
      const double lower =
          std::min(frame.maxY(), covers.bars.bottom.value_or(frame.maxY()));
      if (lower - upper < 1) return std::nullopt;
      shown.y = upper;
      shown.height = lower - upper;
    }
    if (shown.width < 1 || shown.height < 1) return std::nullopt;
    if (!window_.contains({shown.midX(), shown.midY()})) return std::nullopt;
    if (!inWeb && covers.keyboardLine && frame.midY() >= *covers.keyboardLine) {
      return std::nullopt;
    }
    return shown;
  }

  void record(const Snapshot& node, Kind kind, std::string label,
              const Rect& shown, bool inWeb, std::size_t owner) {
    ElementRecord made;
    made.kind = kind;
    made.label = std::move(label);
    made.frame = shown;
    made.inWeb = inWeb;
    made.identifier = node.identifier;
    std::size_t held = 0;
    if (kind == Kind::kField) {
      const std::string_view value = textValueOf(node);
      // A value equal to the placeholder is the placeholder showing, not
      // text the field holds.
      if (!value.empty() && !platform::canonicallyEqual(
                                value, node.placeholderValue.value_or(""))) {
        if (node.elementType != ElementType::kSecureTextField) {
          made.value = std::string(value);
        }
        held = platform::characterCount(value);
      }
    }
    elements_.elements.push_back(std::move(made));
    elements_.owners.push_back(owner);
    elements_.held.push_back(held);
    if (inWeb) ++elements_.web;
  }

  const Rect window_;
  Elements elements_;
  std::optional<std::string> pageTitle_;      // from a web view's label
  std::optional<std::string> fallbackTitle_;  // from a text inside a page
};

}  // namespace

command::Reply toReply(const ElementRecord& record) {
  command::Reply reply = {
      {"type", std::string(platform::kindName(record.kind))},
      {"label", record.label},
      {"frame",
       command::Reply::array({record.frame.x, record.frame.y,
                              record.frame.width, record.frame.height})},
      {"in_web", record.inWeb}};
  if (!record.identifier.empty()) reply["identifier"] = record.identifier;
  if (record.value) reply["value"] = *record.value;
  return reply;
}

std::optional<Elements> appElements(command::CommandContext& context,
                                    const Apps& apps, const Rect& window) {
  Collection collection(window);
  bool walked = false;
  // What was read so far is what the caller gets; it asks the context
  // itself before it acts on it.
  const AppMarks marks{context, "elements", /*stopsBetweenApps=*/true};
  eachAppSnapshot(apps, &marks,
                  [&](std::size_t owner, const Snapshot& snapshot) {
                    collection.walk(snapshot, owner, coversIn(snapshot));
                    walked = true;
                    return true;
                  });
  if (!walked) return std::nullopt;
  return std::move(collection).result();
}

}  // namespace pelmot::screen
