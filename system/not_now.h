#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

// The localized titles of the system's "Not Now" button, read from the
// string tables of two of the system's frameworks under the system root.
namespace pelmot::system {

// The root the host named if any, else `fallback` (the device's own
// root), else "".
std::string systemRoot(const std::optional<std::string>& named,
                       const std::optional<std::string>& fallback);

// Computes the set afresh for a system root and preferred languages.
std::set<std::string> notNowTitles(const std::string& root,
                                   const std::vector<std::string>& languages);

// The set for a runner: under the system root its host named (else the
// device's own), in the device's preferred languages.
std::set<std::string> notNowTitlesFor(const std::optional<std::string>& root,
                                      platform::Platform& platform);

// The titles one runner recognises: read for its system root and device the
// first time they are asked for (only once a sheet has a button to check,
// so that a runner that never sees one never reads the frameworks), and the
// same set after, since the system root and languages do not change while
// it serves. Any thread may ask; the first call's platform is the one read.
class NotNowTitleSet {
 public:
  // `root`: the system root the host named; absent: the device's own.
  explicit NotNowTitleSet(std::optional<std::string> root)
      : root_(std::move(root)) {}
  NotNowTitleSet(const NotNowTitleSet&) = delete;
  NotNowTitleSet& operator=(const NotNowTitleSet&) = delete;

  const std::set<std::string>& of(platform::Platform& platform);

 private:
  const std::optional<std::string> root_;
  std::once_flag once_;
  std::set<std::string> titles_;  // set once, under once_
};

}  // namespace pelmot::system
