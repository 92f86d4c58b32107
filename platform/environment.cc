/*
 * Makes look-ups that capture nothing, so copies can outlive their maker.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace pelmot::platform {

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate getenv's pointer.
    return std::string(value);
  };
}

Environment emptyEnvironment() {
  return [](const std::string&) -> std::optional<std::string> {
    return std::nullopt;
  };
}

}  // namespace pelmot::platform
