/*
 * Answers one read-app line: checks its three words, has appElements gather the elements of the
 * named apps for the window, and turns the outcome into a reply. Nothing is read from an app until
 * the words have passed.
 */
#include "screen/read_app.h"

#include <optional>
#include <vector>

#include "command/protocol.h"
#include "command/words.h"
#include "screen/arguments.h"
#include "screen/elements.h"

namespace pelmot::screen {

command::Reply readApp(command::CommandContext& context,
                       const std::string& line) {
  const std::vector<std::string> words = command::splitAtSpaces(line);
  if (words.size() != 3) return command::usage("read-app");
  const std::optional<platform::Rect> window = command::windowRect(words[2]);
  if (!window) return command::usage("read-app");

  std::optional<Elements> found =
      appElements(context, apps(context.platform(), words[1]), *window);
  // Tested before the missing result, so a job told to stop answers as stopped even when nothing
  // was found.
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
