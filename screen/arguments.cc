#include "screen/arguments.h"

#include <set>
#include <string>

#include "command/words.h"

namespace pelmot::screen {

Apps apps(platform::Platform& platform, std::string_view text) {
  Apps handles;
  // Reading an app twice shows nothing new and can cost a slow app's
  // snapshot each time.
  std::set<std::string> named;
  for (std::string& bundle : command::splitAtCommas(text)) {
    if (!named.insert(bundle).second) continue;
    handles.push_back(platform.application(bundle));
  }
  return handles;
}

}  // namespace pelmot::screen
