/*
 * Reads and taps the alert that the home screen's process shows, and can report the states of
 * named apps alongside it. Reading and tapping each look the alert up anew through one helper, so
 * nothing is kept between commands. Describing the window and tapping its button are left to code
 * shared with sheets.
 */
#include "system/alert.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/protocol.h"
#include "command/words.h"
#include "platform/text.h"
#include "system/described.h"
#include "system/window_button.h"

namespace pelmot::system {
namespace {

using command::Reply;

// The home screen's alert, when one is on screen now.
std::shared_ptr<platform::Element> systemAlert(
    command::CommandContext& context) {
  std::shared_ptr<platform::Element> alert =
      context.springboard().alerts()->firstMatch();
  if (!alert || !alert->exists()) return nullptr;
  return alert;
}

}  // namespace

Reply read(command::CommandContext& context, const std::string& line) {
  // The alert is read before any app's state.
  Reply reply = described(systemAlert(context));
  std::vector<std::string> pieces = command::splitAtSpaces(line, 2);
  if (pieces.size() == 2) {
    Reply states = Reply::object();
    for (const std::string& bundle : command::splitAtCommas(pieces[1])) {
      std::shared_ptr<platform::Application> app =
          context.platform().application(bundle);
      // A bundle the platform gives no application for still gets an entry, as unknown, so a
      // client finds a key for each name it sent; a name given twice has one.
      const platform::AppState state =
          app ? app->state() : platform::AppState::kUnknown;
      states[bundle] = static_cast<int>(state);
    }
    reply["states"] = std::move(states);
  }
  return reply;
}

Reply tap(command::CommandContext& context, const std::string& line) {
  std::vector<std::string> pieces = command::splitAtSpaces(line, 3);
  if (pieces.size() != 3) return command::usage("tap");
  std::optional<std::int64_t> n = platform::parseInt64(pieces[1]);
  if (!n) return command::usage("tap");
  std::optional<std::string> label =
      platform::removingPercentEncoding(pieces[2]);
  if (!label) return command::usage("tap");

  // Looked up only after the words have parsed, so a malformed line gets the usage reply whether
  // or not an alert is up.
  std::shared_ptr<platform::Element> alert = systemAlert(context);
  if (!alert) return command::failure("no alert");

  return tapButton(context, *alert, *n, *label);
}

}  // namespace pelmot::system
