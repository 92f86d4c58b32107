#include "system/alert.h"

#include <memory>
#include <string>

#include "command/protocol.h"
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

Reply read(command::CommandContext& context,
           const command::Arguments& arguments) {
  // The alert is read before any app's state.
  Reply reply = described(systemAlert(context));
  if (arguments.given(command::Kind::kBundles)) {
    Reply states = Reply::object();
    for (const std::string& bundle : arguments.bundles()) {
      std::shared_ptr<platform::Application> app =
          context.platform().application(bundle);
      const platform::AppState state =
          app ? app->state() : platform::AppState::kUnknown;
      states[bundle] = static_cast<int>(state);
    }
    reply["states"] = std::move(states);
  }
  return reply;
}

Reply tap(command::CommandContext& context,
          const command::Arguments& arguments) {
  std::shared_ptr<platform::Element> alert = systemAlert(context);
  if (!alert) return command::failure("no alert");

  return tapButton(context, *alert, arguments.index(), arguments.label());
}

}  // namespace pelmot::system
