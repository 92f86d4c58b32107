// Keyboard input: the keyboard and its accessory bar, which field has focus
// and when, and how keys and typed text edit that field.

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/element_types.h"
#include "platform/sim/core.h"
#include "platform/text.h"

namespace pelmot::platform::sim {
namespace {

// Delays are sums of doubles: allow for their rounding.
constexpr double kSlack = 1e-9;
// A moment still to come is taken to be this much earlier than it is, so
// that the rounding of `t + kSlack` cannot make it arrive unseen.
constexpr double kEarly = 1e-6;

constexpr char kNoFocus[] =
    "Neither element nor any descendant has keyboard focus.";

std::string typeTitle(ElementType type) {
  std::string name(elementTypeName(type));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(name[0]));
  return name;
}

// A field as an issue names it: "TextField 'Email'".
std::string describeField(const Node& field) {
  std::string what = typeTitle(field.type);
  const std::string& name = !field.label.empty()        ? field.label
                            : !field.identifier.empty() ? field.identifier
                            : field.more().placeholder
                                ? *field.more().placeholder
                                : field.label;
  if (!name.empty()) what += " '" + name + "'";
  return what;
}

std::string rejectedText(const std::string& typed, const Node& field) {
  return "Failed to type \"" + typed + "\" into " + describeField(field) +
         ": the element does not accept text input.";
}

NodePtr button(const std::string& label, Rect frame) {
  auto node = std::make_shared<Node>();
  node->type = ElementType::kButton;
  node->label = label;
  node->frame = frame;
  return node;
}

// With all the text selected, empties `text` and puts the caret at its
// start. Returns whether there was a selection.
bool dropSelection(Focus& focus, std::string& text) {
  if (!focus.selectedAll) return false;
  text.clear();
  focus.caret = 0;
  focus.selectedAll = false;
  return true;
}

// The last character start at or before the caret (the text may have
// changed under it).
std::size_t caretOnBoundary(const std::vector<std::size_t>& boundaries,
                            std::size_t caret) {
  std::size_t snapped = 0;
  for (std::size_t boundary : boundaries) {
    if (boundary <= caret) snapped = boundary;
  }
  return snapped;
}

// Delete, `count` times: each removes the selection or the character before
// the caret. With the caret at the end, where the runner deletes, the
// characters before it are those of the text's start, so the last `count`
// go at once; elsewhere one at a time, as the text around the caret may
// join into other characters.
void deleteBackward(Focus& focus, Node& field, std::size_t count = 1) {
  if (count == 0) return;
  std::string text = textOf(field);
  if (dropSelection(focus, text)) {
    // The rest find nothing left to delete.
    field.value = text;
    return;
  }
  if (focus.caret >= text.size()) {
    const auto boundaries = characterBoundaries(text);
    const std::size_t characters = boundaries.size() - 1;
    text.resize(boundaries[characters > count ? characters - count : 0]);
    focus.caret = text.size();
    field.value = text;
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const auto boundaries = characterBoundaries(text);
    const std::size_t caret = caretOnBoundary(boundaries, focus.caret);
    std::size_t start = 0;
    for (std::size_t boundary : boundaries) {
      if (boundary < caret) start = boundary;
    }
    if (caret > 0) text.erase(start, caret - start);
    focus.caret = caret > 0 ? start : 0;
  }
  field.value = text;
}

// Replaces the selection by `insert`, or inserts it at the caret, keeping
// as many of its characters as the field's maximum length leaves room for.
void insertText(Focus& focus, Node& field, const std::string& insert) {
  std::string text = textOf(field);
  dropSelection(focus, text);
  const std::size_t caret =
      caretOnBoundary(characterBoundaries(text), focus.caret);
  std::string before = text.substr(0, caret);
  const std::string after = text.substr(caret);
  const std::optional<std::size_t>& maxLength = field.more().maxLength;
  if (!maxLength || characterCount(before + insert + after) <= *maxLength) {
    before += insert;
  } else if (after.empty()) {
    // As the loop below, in one pass: the characters of a start of
    // `before + insert` are the boundaries of the whole that lie inside
    // that start, plus one.
    const std::string whole = before + insert;
    const auto joined = characterBoundaries(whole);
    const auto pieces = characterBoundaries(insert);
    std::size_t kept = 0;    // bytes of `insert` kept
    std::size_t inside = 0;  // boundaries of `whole` in (0, end of piece)
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      const std::size_t end = before.size() + pieces[i + 1];
      while (inside + 1 < joined.size() && joined[inside + 1] < end) ++inside;
      if (inside + 1 > *maxLength) break;
      kept = pieces[i + 1];
    }
    before.append(insert, 0, kept);
  } else {
    const auto pieces = characterBoundaries(insert);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      std::string longer =
          before + insert.substr(pieces[i], pieces[i + 1] - pieces[i]);
      if (characterCount(longer + after) > *maxLength) break;
      before = std::move(longer);
    }
  }
  focus.caret = before.size();
  field.value = before + after;
}

}  // namespace

// ---------------------------------------------------------------- keyboard

void Core::buildKeyboard(LiveApp& app) const {
  const double width = scene_.width;
  const double h = app.model.keyboard.height;
  const double top = scene_.height - h;
  auto keyboard = std::make_shared<Node>();
  keyboard->type = ElementType::kKeyboard;
  keyboard->frame = Rect{0, top, width, h};
  const double keyWidth = width / 10;
  const double rowHeight = h / 5;
  const char* row = "qwertyuiop";
  for (int i = 0; i < 10; ++i) {
    auto key = std::make_shared<Node>();
    key->type = ElementType::kKey;
    key->label = std::string(1, row[i]);
    key->frame = Rect{i * keyWidth, top + 8, keyWidth, rowHeight};
    keyboard->children.push_back(key);
  }
  keyboard->children.push_back(button(
      "shift", Rect{0, top + 8 + 2 * rowHeight, 1.5 * keyWidth, rowHeight}));
  keyboard->children.push_back(
      button("delete", Rect{width - 1.5 * keyWidth, top + 8 + 2 * rowHeight,
                            1.5 * keyWidth, rowHeight}));
  keyboard->children.push_back(
      button("Return", Rect{width - 2.5 * keyWidth, top + 8 + 3 * rowHeight,
                            2.5 * keyWidth, rowHeight}));
  app.keyboard = keyboard;

  const double barTop = top - 44;
  auto bar = std::make_shared<Node>();
  bar->type = ElementType::kToolbar;
  bar->frame = Rect{0, barTop, width, 44};
  bar->children.push_back(button("Previous", Rect{8, barTop, 40, 44}));
  bar->children.push_back(button("Next", Rect{52, barTop, 40, 44}));
  app.done = button("Done", Rect{width - 68, barTop, 60, 44});
  bar->children.push_back(app.done);
  app.bar = bar;
}

// ---------------------------------------------------------------- focus

bool Core::isLive(const LiveApp& app, const Focus& focus, double t) const {
  // Nodes are never moved, only added and removed, so the field is still
  // on screen exactly when every node of its branch is still its parent's
  // child and alive.
  if (focus.path.empty() || focus.path.front().lock() != app.model.root) {
    return false;
  }
  NodePtr parent = app.model.root;
  for (std::size_t i = 1; i < focus.path.size(); ++i) {
    NodePtr node = focus.path[i].lock();
    // Looked for from the end: what has focus lies mostly over the rest (a
    // sheet, a form shown last), so a long list is seldom read through.
    if (!node || !aliveAt(*node, t) ||
        std::find(parent->children.rbegin(), parent->children.rend(), node) ==
            parent->children.rend()) {
      return false;
    }
    parent = std::move(node);
  }
  return true;
}

NodePtr Core::focusedField(const LiveApp& app, double t) const {
  if (!app.focus || !readable(app)) return nullptr;
  auto field = app.focus->field.lock();
  if (!field) return nullptr;
  if (t + kSlack < app.focus->since) {
    changesAt(app.focus->since - kEarly);
    return nullptr;
  }
  if (!isLive(app, *app.focus, t)) return nullptr;
  return field;
}

bool Core::keyboardShown(const LiveApp& app, double t) const {
  if (!app.focus) return false;
  const double shows = app.focus->since + app.model.keyboard.showDelay;
  if (!(t + kSlack >= shows)) {
    changesAt(shows - kEarly);
    return false;
  }
  return focusedField(app, t) != nullptr;
}

std::optional<std::string> Core::focusedIdentifier(const std::string& bundle) {
  MutexLock lock(mutex_);
  auto app = appNamed(bundle);
  if (!app) return std::nullopt;
  NodePtr field = focusedField(*app, sceneTime());
  if (!field) return std::nullopt;
  return field->identifier;
}

// ---------------------------------------------------------------- keys

void Core::typeKey(const std::string& bundle, const std::string& key,
                   unsigned flags) {
  // A job past its limit or a runner that is stopping types no more.
  if (clock_.pastSleepBound()) return;
  IssuesToDeliver issues;
  {
    MutexLock lock(mutex_);
    const double t = sceneTime();
    changed();
    recordKey(bundle, key, flags);
    auto app = appNamed(bundle);
    NodePtr field = app ? focusedField(*app, t) : nullptr;
    if (!field) {
      recordIssue(issues, kNoFocus);
    } else if (flags & kCommandFlag) {
      if (key == kKeyRightArrow) {
        app->focus->caret = textOf(*field).size();
        app->focus->selectedAll = false;
      } else if ((key == "a" || key == "A") && field->more().selectAll &&
                 !textOf(*field).empty()) {
        app->focus->selectedAll = true;
      }
    } else if (key == kKeyDelete) {
      deleteBackward(*app->focus, *field);
    } else if (key == kKeyRightArrow) {
      const std::string text = textOf(*field);
      if (app->focus->selectedAll) {
        app->focus->caret = text.size();
      } else {
        for (std::size_t boundary : characterBoundaries(text)) {
          if (boundary > app->focus->caret) {
            app->focus->caret = boundary;
            break;
          }
        }
      }
      app->focus->selectedAll = false;
    } else if (field->more().rejectsText) {
      recordIssue(issues, rejectedText(key, *field), key);
    } else {
      insertText(*app->focus, *field, key);
    }
  }
  deliver(issues);
}

void Core::typeText(const std::string& bundle, const std::string& text,
                    std::optional<std::size_t> keep) {
  if (clock_.pastSleepBound()) return;
  IssuesToDeliver issues;
  {
    MutexLock lock(mutex_);
    const double t = sceneTime();
    changed();
    recordText(bundle, text);
    auto app = appNamed(bundle);
    NodePtr field = app ? focusedField(*app, t) : nullptr;
    if (!field) {
      recordIssue(issues, kNoFocus);
    } else if (field->more().rejectsText) {
      recordIssue(issues, rejectedText(text, *field), text);
    } else {
      // Runs of Delete characters delete; everything else is inserted.
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\b') {
          if (i > start) {
            std::string piece = text.substr(start, i - start);
            if (keep) {
              // Keystrokes past the first `keep` characters are dropped.
              const auto pieces = characterBoundaries(piece);
              const std::size_t kept = std::min(*keep, pieces.size() - 1);
              piece.resize(pieces[kept]);
              *keep -= kept;
            }
            if (!piece.empty()) insertText(*app->focus, *field, piece);
          }
          std::size_t deletes = 0;
          while (i + deletes < text.size() && text[i + deletes] == '\b') {
            ++deletes;
          }
          deleteBackward(*app->focus, *field, deletes);
          i += deletes > 0 ? deletes - 1 : 0;
          start = i + 1;
        }
      }
    }
  }
  deliver(issues);
}

}  // namespace pelmot::platform::sim
