#include "screen/elements.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/snapshot_walk.h"
#include "platform/text.h"
#include "screen/app_snapshots.h"
#include "screen/keyboard.h"
#include "screen/reach.h"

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

// What covers part of one app's screen.
struct Covers {
  std::optional<double> keyboardLine;  // at or below it lies the keyboard
  Bars bars;                           // over the app's web pages
};

Covers coversFrom(const CoveringScan& scan) {
  Covers covers;
  if (const std::optional<KeyboardFinding> found = scan.keyboard()) {
    double line = found->keyboard.minY();
    for (const Rect& member : found->bar) line = std::min(line, member.minY());
    covers.keyboardLine = line;
  }
  covers.bars = scan.bars();
  // A bottom bar at the keyboard belongs to the keyboard (its accessory
  // bar, say) and does not cut the page any further.
  if (covers.keyboardLine && covers.bars.bottom &&
      *covers.bars.bottom >= *covers.keyboardLine - 1) {
    covers.bars.bottom.reset();
  }
  return covers;
}

constexpr std::size_t kNoGate = static_cast<std::size_t>(-1);

// The call's state, shared by the walks of every app.
//
// One walk per app finds both what covers the screen (the keyboard, the
// bars over pages) and the nodes that may be listed; which of them a user
// sees is only known once the walk is over, so each is kept as a candidate
// and decided after it, in walk order. A candidate holds the part of its
// frame that its ancestors' frames leave, as a finger meets it: what it
// is listed with and tapped at. A shown button or link hides what
// it holds: the walk still goes into it, and what it finds there is kept
// behind that button (its gate), and dropped if the button turns out to be
// shown.
class Collection {
 public:
  explicit Collection(const Rect& window) : window_(window) {}

  // Walks one app's snapshot into records owned by the app at `owner`.
  void walk(const Snapshot& root, std::size_t owner) {
    candidates_.clear();
    CoveringScan covering;
    platform::walkSnapshot(
        root, Context{},
        [&](const Snapshot& node, int, Context& here) {
          if (here.collect) visit(node, here);
          covering.visit(node, here.covering);
          return here.collect || here.covering.any() ? Visit::kDescend
                                                     : Visit::kSkip;
        },
        platform::kDeepestLevel);
    decide(coversFrom(covering), owner);
  }

  Elements result() && {
    Elements out = std::move(elements_);
    out.page = pageTitle_ ? std::move(pageTitle_) : std::move(fallbackTitle_);
    return out;
  }

 private:
  // What a node's children inherit from the walk above them.
  struct Context {
    bool collect = true;         // the elements' walk goes on here
    bool inWeb = false;          // inside a web page
    std::size_t gate = kNoGate;  // the innermost button or link candidate
    Reach reach;                 // what the ancestors' frames leave
    CoveringScan::Wanted covering;
  };

  struct Candidate {
    const Snapshot* node;
    std::optional<Kind> kind;  // absent: a web view, for the page's title
    bool inWeb;
    std::size_t gate;
    Rect part;  // the part of its frame inside its ancestors' frames
  };

  void visit(const Snapshot& node, Context& here) {
    if (node.elementType == ElementType::kKeyboard) {
      here.collect = false;
      return;
    }
    // What the ancestors leave; the node's own frame then narrows it for
    // its children. The node's part is cut from it only when the node may
    // be listed, which keeps the walk of a big screen as cheap as it was.
    const Reach above = here.reach;
    here.reach.narrow(node.frame);
    if (node.elementType == ElementType::kWebView) {
      if (!pageTitle_) {
        candidates_.push_back(
            Candidate{&node, std::nullopt, here.inWeb, here.gate, node.frame});
      }
      here.inWeb = true;
      return;
    }
    const std::optional<Kind> kind = platform::kindOf(node.elementType);
    if (!kind) return;
    // A node its ancestors cut away wholly cannot be touched, and is not
    // listed: its children are still walked, as for one outside the window.
    const std::optional<Rect> part = above.cut(node.frame);
    if (!part || !mayShow(*part, here.inWeb)) return;
    candidates_.push_back(Candidate{&node, kind, here.inWeb, here.gate, *part});
    if (*kind == Kind::kButton || *kind == Kind::kLink) {
      here.gate = candidates_.size() - 1;
    }
  }

  // False only for a frame no cut by the bars can bring into the window:
  // the shown part keeps the frame's width and lies within its height. A
  // coordinate that is not a number is left to the full test.
  bool mayShow(const Rect& frame, bool inWeb) const {
    const double midX = frame.midX();
    if (midX < window_.minX() || midX > window_.maxX()) return false;
    if (!inWeb) {
      const double midY = frame.midY();
      return !(midY < window_.minY() || midY > window_.maxY());
    }
    return !(frame.maxY() < window_.minY() || frame.minY() > window_.maxY());
  }

  // The candidates of one walk, in its order.
  void decide(const Covers& covers, std::size_t owner) {
    // Per candidate: whether a shown button or link holds it, and whether
    // it is a shown one itself.
    std::vector<char> hidden(candidates_.size(), 0);
    std::vector<char> closes(candidates_.size(), 0);
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      const Candidate& candidate = candidates_[i];
      if (candidate.gate != kNoGate &&
          (hidden[candidate.gate] || closes[candidate.gate])) {
        hidden[i] = 1;
        continue;
      }
      const Snapshot& node = *candidate.node;
      if (!candidate.kind) {
        pageTitleFrom(node);
        continue;
      }
      const Kind kind = *candidate.kind;
      const std::optional<Rect> shown =
          visiblePart(candidate.part, node.frame, candidate.inWeb, covers);
      if (!shown) continue;
      if (kind == Kind::kButton || kind == Kind::kLink) closes[i] = 1;

      std::string label = platform::trimmed(node.label);
      if (label.empty() && kind == Kind::kField) {
        label = platform::trimmed(node.placeholderValue.value_or(""));
      } else if (label.empty() && kind == Kind::kText) {
        label = platform::trimmed(textValueOf(node));
      }
      if (kind == Kind::kText && candidate.inWeb && !fallbackTitle_ &&
          !label.empty()) {
        fallbackTitle_ = label;
      }
      if (!label.empty()) {
        record(node, kind, std::move(label), *shown, candidate.inWeb, owner);
      }
    }
    candidates_.clear();
  }

  void pageTitleFrom(const Snapshot& webView) {
    if (pageTitle_) return;
    std::string label = platform::trimmed(webView.label);
    const Rect& frame = webView.frame;
    if (!label.empty() && frame.width >= 1 && frame.height >= 1 &&
        window_.contains({frame.midX(), frame.midY()})) {
      pageTitle_ = std::move(label);
    }
  }

  // The part a user sees and a finger reaches of `part` (what the
  // ancestors leave of the node's `frame`), or absent when it is too small,
  // its centre lies outside the window, or the keyboard covers the node.
  // Inside a web page the bars cut the element. Outside, the keyboard hides
  // it by where its whole frame lies, and also when the centre of its part,
  // where a tap on it lands, lies under the keyboard: a tap there would
  // reach the keyboard or its bar instead.
  std::optional<Rect> visiblePart(const Rect& part, const Rect& frame,
                                  bool inWeb, const Covers& covers) const {
    Rect shown = part;
    if (inWeb) {
      const double upper =
          std::max(part.minY(), covers.bars.top.value_or(part.minY()));
      const double lower =
          std::min(part.maxY(), covers.bars.bottom.value_or(part.maxY()));
      if (lower - upper < 1) return std::nullopt;
      shown.y = upper;
      shown.height = lower - upper;
    }
    if (shown.width < 1 || shown.height < 1) return std::nullopt;
    if (!window_.contains({shown.midX(), shown.midY()})) return std::nullopt;
    if (!inWeb && covers.keyboardLine &&
        std::max(frame.midY(), shown.midY()) >= *covers.keyboardLine) {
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
  std::vector<Candidate> candidates_;  // of the walk under way
  Elements elements_;
  std::optional<std::string> pageTitle_;      // from a web view's label
  std::optional<std::string> fallbackTitle_;  // from a text inside a page
};

}  // namespace

command::Reply toReply(const ElementRecord& record) {
  // Member by member: a list of pairs would make a small array for each.
  command::Reply reply = command::Reply::object();
  reply.emplace("type", platform::kindName(record.kind));
  reply.emplace("label", record.label);
  reply.emplace("frame", command::Reply::array({record.frame.x, record.frame.y,
                                                record.frame.width,
                                                record.frame.height}));
  reply.emplace("in_web", record.inWeb);
  if (!record.identifier.empty())
    reply.emplace("identifier", record.identifier);
  if (record.value) reply.emplace("value", *record.value);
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
                    collection.walk(snapshot, owner);
                    walked = true;
                    return true;
                  });
  if (!walked) return std::nullopt;
  return std::move(collection).result();
}

}  // namespace pelmot::screen
