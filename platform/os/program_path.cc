#include "platform/os/program_path.h"

#include <filesystem>
#include <system_error>

namespace pelmot::platform::os {

std::optional<std::string> programPath() {
  // Linux names the program's file as the link /proc/self/exe; the
  // simulator's own system has no /proc and gives the path through
  // _NSGetExecutablePath instead.
  std::error_code error;
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::nullopt;
  return program.string();
}

}  // namespace pelmot::platform::os
