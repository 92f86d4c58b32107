#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

// The localized titles of the system's "Not Now" button, read from the
// string tables of two of the system's frameworks under the system root.
namespace pelmot::system {

// Looks up an environment variable: absent when unset (set-but-empty is "").
using Environment =
    std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
Environment processEnvironment();

// SIMULATOR_ROOT if set, else IPHONE_SIMULATOR_ROOT if set, else
// `fallback` (the device's own root), else "".
std::string systemRoot(const Environment& environment,
                       const std::optional<std::string>& fallback);

// Computes the set afresh for a system root and preferred languages.
std::set<std::string> notNowTitles(const std::string& root,
                                   const std::vector<std::string>& languages);

// The process-wide set, computed once on first use (thread-safe) from the
// process environment and the platform's languages; the same set after.
const std::set<std::string>& notNow(platform::Platform& platform);

}  // namespace pelmot::system
