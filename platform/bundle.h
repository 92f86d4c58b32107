#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

// Bundles and string tables on the file system: a bundle is a directory with
// an optional Info.plist and one "<name>.lproj" folder per localization.
// Pure file reading; safe from any thread.
namespace pelmot::platform {

class Bundle {
 public:
  // The bundle at `path`, or absent when `path` is not a directory.
  static std::optional<Bundle> open(const std::string& path);

  const std::string& path() const { return path_; }

  // The names of its "*.lproj" folders without the suffix, sorted.
  std::vector<std::string> localizations() const;

  // CFBundleDevelopmentRegion of its Info.plist, when there is one.
  std::optional<std::string> developmentLocalization() const;

  // The path of "<name>.<type>" inside "<localization>.lproj" at the top of
  // the bundle, when that file exists.
  std::optional<std::string> pathForResource(
      const std::string& name, const std::string& type,
      const std::string& localization) const;

 private:
  explicit Bundle(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Chooses among `available` localizations for the `preferences`, best
// first: for the first preferred language that any localization matches,
// an exact tag match first, then localizations of the same language with
// another region or script. When no preference matches, the development
// localization if it is available. Tags compare without regard to case or
// "-" versus "_". Empty when nothing matches.
std::vector<std::string> preferredLocalizations(
    const std::vector<std::string>& available,
    const std::vector<std::string>& preferences,
    const std::optional<std::string>& development);

// Reads a dictionary from a binary property list, an XML property list or a
// text strings table ("key" = "value"; in UTF-8, or UTF-16 with a byte-order
// mark). Values become JSON: strings, numbers, booleans, arrays and objects;
// data and dates become null. On failure (no such file, another format, a
// truncated file, a top level that is not a dictionary) an Error saying the
// file "cannot be read".
Result<nlohmann::json> readDictionary(const std::string& path);

}  // namespace pelmot::platform
