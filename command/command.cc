#include "command/command.h"

namespace pelmot::command {

Reply failure(const std::string& error) {
  return {{"ok", false}, {"error", error}};
}

}  // namespace pelmot::command
