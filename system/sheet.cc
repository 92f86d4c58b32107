#include "system/sheet.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "command/protocol.h"
#include "platform/text.h"
#include "system/described.h"
#include "system/window_button.h"

namespace pelmot::system {

using command::Reply;

std::shared_ptr<platform::Element> sheet(platform::Platform& platform,
                                         const std::string& bundle) {
  std::shared_ptr<platform::Application> app = platform.application(bundle);
  if (!app) return nullptr;
  std::shared_ptr<platform::Element> last;
  for (std::shared_ptr<platform::Element>& candidate :
       app->sheets()->allElementsBoundByIndex()) {
    // Later sheets overwrite earlier ones: of three candidates whose third no longer exists, the
    // second is returned.
    if (candidate && candidate->exists()) last = std::move(candidate);
  }
  return last;
}

Reply readSheetWith(command::CommandContext& context,
                    const command::Arguments& arguments,
                    const NotNowTitles& titles) {
  Reply reply = described(sheet(context.platform(), arguments.bundle()));
  Reply& window = reply["alert"];
  if (!window.is_object()) return reply;
  const Reply& buttons = window["buttons"];
  // The titles are asked for only once there is a label to check, so that
  // a runner that never sees a sheet button never reads the frameworks.
  if (buttons.empty()) return reply;
  const std::set<std::string>& notNowSet = titles();
  for (const Reply& button : buttons) {
    std::string label = button["label"].get<std::string>();
    if (notNowSet.contains(platform::canonical(label))) {
      window["not_now"] = std::move(label);
      break;
    }
  }
  return reply;
}

Reply readSheet(command::CommandContext& context,
                const command::Arguments& arguments, NotNowTitleSet& titles) {
  return readSheetWith(context, arguments,
                       [&context, &titles]() -> const std::set<std::string>& {
                         return titles.of(context.platform());
                       });
}

Reply tapSheet(command::CommandContext& context,
               const command::Arguments& arguments) {
  std::shared_ptr<platform::Element> shown =
      sheet(context.platform(), arguments.bundle());
  if (!shown) return command::failure("no sheet");

  return tapButton(context, *shown, arguments.index(), arguments.label());
}

}  // namespace pelmot::system
