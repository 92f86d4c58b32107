#include "screen/arguments.h"

#include <set>

namespace pelmot::screen {

Apps apps(platform::Platform& platform,
          const std::vector<std::string>& bundles) {
  Apps handles;
  // Reading an app twice shows nothing new and can cost a slow app's
  // snapshot each time.
  std::set<std::string> named;
  for (const std::string& bundle : bundles) {
    if (!named.insert(bundle).second) continue;
    handles.push_back(platform.application(bundle));
  }
  return handles;
}

}  // namespace pelmot::screen
