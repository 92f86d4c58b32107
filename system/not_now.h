#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/platform.h"

// The localized titles of the system's "Not Now" button, read from the
// string tables of two of the system's frameworks under the system root.
namespace pelmot::system {

// SIMULATOR_ROOT if set, else IPHONE_SIMULATOR_ROOT if set, else
// `fallback` (the device's own root), else "".
std::string systemRoot(const platform::Environment& environment,
                       const std::optional<std::string>& fallback);

// Computes the set afresh for a system root and preferred languages.
std::set<std::string> notNowTitles(const std::string& root,
                                   const std::vector<std::string>& languages);

// The set for a runner: the system root its environment names (else the
// device's own) and the device's preferred languages.
std::set<std::string> notNowTitlesFor(const platform::Environment& environment,
                                      platform::Platform& platform);

}  // namespace pelmot::system
