#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pelmot::tools {

// The socket path used when neither --socket nor PELMOT_RUNNER_SOCKET names
// one: per user, in the user's runtime directory when there is one, so that
// `make run` and the client meet without being told where.
inline std::string defaultSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string directory =
      runtime != nullptr && *runtime != '\0' ? runtime : "/tmp";
  return directory + "/pelmot-" + std::to_string(::getuid()) + ".sock";
}

}  // namespace pelmot::tools
