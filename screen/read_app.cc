#include "screen/read_app.h"

#include <optional>
#include <vector>

#include "command/protocol.h"
#include "screen/arguments.h"
#include "screen/elements.h"

namespace pelmot::screen {

command::Reply readApp(command::CommandContext& context,
                       const command::Arguments& arguments) {
  std::optional<Elements> found =
      appElements(context, apps(context.platform(), arguments.bundles()),
                  arguments.window());
  if (context.stopping()) return command::stopped();
  if (!found) return command::failure("the app could not be read");

  command::Reply elements = command::Reply::array();
  for (const ElementRecord& record : found->elements) {
    elements.push_back(toReply(record));
  }
  command::Reply reply = {
      {"ok", true}, {"elements", std::move(elements)}, {"web", found->web}};
  if (found->page) reply["page"] = std::move(*found->page);
  return reply;
}

}  // namespace pelmot::screen
