#include "runner/settings.h"

#include "platform/text.h"

namespace pelmot::runner {

std::int32_t parentFrom(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::optional<std::int32_t> pid = platform::parseInt32(*text);
  return pid && *pid >= 1 ? *pid : 0;
}

Settings settingsFrom(const platform::Environment& environment) {
  Settings settings;
  if (!environment) return settings;
  settings.socketPath =
      environment("PELMOT_RUNNER_SOCKET").value_or(std::string());
  settings.parent = parentFrom(environment("PELMOT_RUNNER_PARENT"));
  settings.version =
      environment("PELMOT_RUNNER_VERSION").value_or(std::string());
  settings.systemRoot = environment("SIMULATOR_ROOT");
  if (!settings.systemRoot) {
    settings.systemRoot = environment("IPHONE_SIMULATOR_ROOT");
  }
  return settings;
}

}  // namespace pelmot::runner
