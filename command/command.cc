/*
 * Builds the two failure replies in one JSON shape; stopped() passes its fixed sentence through
 * failure().
 */
#include "command/command.h"

namespace pelmot::command {

Reply failure(const std::string& error) {
  return {{"ok", false}, {"error", error}};
}

Reply stopped() {
  return failure(
      "the runner stopped the command before its end (it outlived its time "
      "limit or serving is ending); what it did stays done");
}

}  // namespace pelmot::command
