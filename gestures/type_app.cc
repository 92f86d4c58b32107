#include "gestures/type_app.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/protocol.h"
#include "command/timing.h"
#include "command/words.h"
#include "gestures/keyboard_down.h"
#include "platform/screen_point.h"
#include "platform/text.h"
#include "screen/elements.h"

namespace pelmot::gestures {

namespace {

using command::Reply;

// A field that has not taken the focus is asked again this often.
constexpr double kProbeS = 0.3;
// How much of an issue description a message quotes, in characters.
constexpr std::size_t kIssueCharacters = 200;
constexpr char kEllipsis[] = "\u2026";

// The caret goes last when the tap lands this far inside the right edge,
// or a quarter of the width in from it when the field is narrower.
constexpr double kEndInset = 8;
constexpr double kEndShare = 0.25;

// Runs one key action with the issue slot emptied before, and gives what
// the platform recorded for it, leaving the slot empty again.
template <typename Action>
std::optional<std::string> probed(command::CommandContext& context,
                                  Action&& action) {
  context.issue().reset();
  action();
  std::optional<std::string> recorded = std::move(context.issue());
  context.issue().reset();
  return recorded;
}

std::string quoted(const std::string& label) { return "'" + label + "'"; }

}  // namespace

std::string masked(const std::string& description, const std::string& text) {
  std::string out;
  if (text.empty()) {
    out = description;
  } else {
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = description.find(text, from);
      if (at == std::string::npos) break;
      out.append(description, from, at - from);
      out += kEllipsis;
      from = at + text.size();
    }
    out.append(description, from, std::string::npos);
  }
  // Cut only at a character boundary, so no character is split in two.
  const std::string valid = platform::decodeUtf8(out);
  const std::vector<std::size_t> bounds = platform::characterBoundaries(valid);
  if (bounds.size() > kIssueCharacters + 1) {
    return valid.substr(0, bounds[kIssueCharacters]);
  }
  return valid;
}

FieldLocation field(command::CommandContext& context, const screen::Apps& apps,
                    const platform::Rect& window, std::int64_t n,
                    const std::string& label) {
  std::optional<screen::Elements> read =
      screen::appElements(context, apps, window);
  if (!read) return Unreadable{};
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < read->elements.size(); ++i) {
    const screen::ElementRecord& record = read->elements[i];
    if (record.kind == platform::ElementKind::kField &&
        platform::canonicallyEqual(record.label, label)) {
      matches.push_back(i);
    }
  }
  if (n < 0 || static_cast<std::uint64_t>(n) >= matches.size()) {
    return NoMatch{};
  }
  const std::size_t i = matches[static_cast<std::size_t>(n)];
  const platform::Rect& frame = read->elements[i].frame;
  if (i >= read->owners.size() || read->owners[i] >= apps.size() ||
      !std::isfinite(frame.x) || !std::isfinite(frame.y) ||
      !std::isfinite(frame.width) || !std::isfinite(frame.height)) {
    return NoMatch{};
  }
  FoundField found;
  found.at = platform::Point{frame.midX(), frame.midY()};
  found.end = platform::Point{
      frame.maxX() - std::min(frame.width * kEndShare, kEndInset),
      frame.midY()};
  found.app = apps[read->owners[i]];
  found.held = i < read->held.size() ? read->held[i] : 0;
  return found;
}

namespace {

// What one type-app call works on, read from its words.
struct Typing {
  command::CommandContext& context;
  screen::Apps apps;
  platform::Rect window;
  std::int64_t n = 0;
  std::string label;
  std::string text;   // empty when none is given
  std::string named;  // "the field 'label'", for messages

  FieldLocation find() { return field(context, apps, window, n, label); }
};

// What the call works on, from its typed arguments.
Typing typingFrom(command::CommandContext& context,
                  const command::Arguments& arguments) {
  const std::string& label = arguments.label();
  return Typing{context,
                screen::apps(context.platform(), arguments.bundles()),
                arguments.window(),
                arguments.index(),
                label,
                arguments.text(),
                "the field " + quoted(label)};
}

// Waits for the tapped field to take the focus: a field takes it some time
// after its tap, and keys sent before then would go nowhere, so a harmless
// key is sent until one lands. Absent once it has; else the reply to give
// (stopped, or the field did not take it within FOCUS_S).
std::optional<Reply> awaitFocus(Typing& typing, platform::Application& app) {
  command::CommandContext& context = typing.context;
  platform::Platform& platform = context.platform();
  const platform::WallTime tapped = platform.now();
  for (;;) {
    const std::optional<std::string> issue = probed(context, [&] {
      app.typeKey(platform::kKeyRightArrow, platform::kCommandFlag);
    });
    context.mark(issue ? "focus not yet" : "focus taken");
    if (!issue) return std::nullopt;
    platform.sleepForTimeInterval(kProbeS);
    if (context.stopping()) return command::stopped();
    if (platform::secondsBetween(tapped, platform.now()) >= command::FOCUS_S) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", command::FOCUS_S);
      return command::failure(
          typing.named + " did not take the keyboard within " + seconds +
          " s (" + masked(*issue, typing.text) + "); nothing was typed");
    }
  }
}

// Empties a field that holds text: select-all and delete, and when the
// field still holds some, delete from the end one by one. Absent when it
// is empty now, or no longer listed; else the reply to give (stopped, or
// the field still holds characters).
std::optional<Reply> clearField(Typing& typing, platform::Application& app) {
  command::CommandContext& context = typing.context;
  // What these keys record is of no account: only reading the field again
  // tells whether its text is gone.
  probed(context, [&] {
    app.typeKey("a", platform::kCommandFlag);
    app.typeText(platform::kKeyDelete);
  });
  FieldLocation second = typing.find();
  if (context.stopping()) return command::stopped();
  const FoundField* left = std::get_if<FoundField>(&second);
  if (!left || left->held == 0) return std::nullopt;
  platform::tapScreenPoint(*left->app, left->end);
  std::string deletes;
  for (std::size_t k = 0; k < left->held; ++k) deletes += platform::kKeyDelete;
  probed(context, [&] {
    left->app->typeKey(platform::kKeyRightArrow, platform::kCommandFlag);
    left->app->typeText(deletes);
  });
  FieldLocation third = typing.find();
  if (context.stopping()) return command::stopped();
  if (const FoundField* still = std::get_if<FoundField>(&third);
      still && still->held >= 1) {
    return command::failure(typing.named + " still holds " +
                            std::to_string(still->held) +
                            " characters after its text was deleted; "
                            "nothing was typed");
  }
  return std::nullopt;
}

// Types the text into the focused field, puts the keyboard away, and gives
// the reply, with what the field holds now.
Reply typeInto(Typing& typing, platform::Application& app,
               std::size_t cleared) {
  command::CommandContext& context = typing.context;
  context.mark("keys begin");
  if (!typing.text.empty()) {
    const std::optional<std::string> issue =
        probed(context, [&] { app.typeText(typing.text); });
    if (issue) {
      return command::failure(typing.named + " did not take the text (" +
                              masked(*issue, typing.text) +
                              "); it may hold a part of it");
    }
  }
  context.mark("keys sent");
  const bool up = keyboardDown(context, typing.apps);
  if (context.stopping()) return command::stopped();
  context.mark(up ? "keyboard up" : "keyboard down");
  Reply reply{{"ok", true},
              {"typed", typing.label},
              {"cleared", cleared},
              {"keyboard", up ? "up" : "down"}};
  // A field with a length limit, or one that drops characters, keeps a
  // part of the text without any issue: what it holds now, read once the
  // keyboard is handled (so that a keyboard put away no longer covers it),
  // lets the host compare. Absent when the field is no longer listed.
  const FieldLocation now = typing.find();
  if (context.stopping()) return command::stopped();
  if (const FoundField* read = std::get_if<FoundField>(&now)) {
    reply["holds"] = read->held;
  }
  return reply;
}

}  // namespace

Reply typeApp(command::CommandContext& context,
              const command::Arguments& arguments) {
  Typing typing = typingFrom(context, arguments);
  context.mark("begin");
  FieldLocation first = typing.find();
  // Between steps: a job past its limit or a runner that is quitting stops
  // here, so that nothing is tapped or typed after the host was answered.
  if (context.stopping()) return command::stopped();
  if (std::holds_alternative<Unreadable>(first)) {
    return command::failure("the app could not be read");
  }
  if (std::holds_alternative<NoMatch>(first)) {
    const std::string& label = typing.label;
    return command::failure("no field " + quoted(label));
  }
  const FoundField& target = std::get<FoundField>(first);
  platform::Application& app = *target.app;
  context.mark("field found");
  platform::tapScreenPoint(app, target.at);
  context.mark("tapped");
  if (std::optional<Reply> ended = awaitFocus(typing, app)) return *ended;
  if (target.held >= 1) {
    if (std::optional<Reply> ended = clearField(typing, app)) return *ended;
  }
  return typeInto(typing, app, target.held);
}

}  // namespace pelmot::gestures
