#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// The titles one runner recognises: read for its environment and device the
// first time they are asked for (only once a sheet has a button to check,
// so that a runner that never sees one never reads the frameworks), and the
// same set after, since the system root and languages do not change while
// it serves. Any thread may ask; the first call's platform is the one read.
class NotNowTitleSet {
 public:
  explicit NotNowTitleSet(platform::Environment environment)
      : environment_(std::move(environment)) {}
  NotNowTitleSet(const NotNowTitleSet&) = delete;
  NotNowTitleSet& operator=(const NotNowTitleSet&) = delete;

  const std::set<std::string>& of(platform::Platform& platform);

 private:
  const platform::Environment environment_;
  std::once_flag once_;
  std::set<std::string> titles_;  // set once, under once_
};

}  // namespace pelmot::system
