#include "system/not_now.h"

#include <optional>

#include "platform/bundle.h"
#include "platform/text.h"

namespace pelmot::system {
namespace {

// The frameworks whose string tables hold the button's title, in the order
// they are read.
constexpr const char* kFrameworks[] = {"AutoFillUI", "PasswordManagerUI"};
constexpr char kFrameworksDir[] = "/System/Library/PrivateFrameworks/";
constexpr char kKey[] = "Not Now";

// The title one framework gives for the preferred languages, or absent when
// the framework, its table or a usable value is missing.
std::optional<std::string> titleIn(const std::string& bundlePath,
                                   const std::vector<std::string>& languages) {
  std::optional<platform::Bundle> bundle = platform::Bundle::open(bundlePath);
  if (!bundle) return std::nullopt;
  const std::vector<std::string> picked = platform::preferredLocalizations(
      bundle->localizations(), languages, bundle->developmentLocalization());
  if (picked.empty()) return std::nullopt;
  // Only the best localization is consulted; a table missing there is not
  // made up for by another language.
  std::optional<std::string> table =
      bundle->pathForResource("Localizable", "strings", picked.front());
  if (!table) return std::nullopt;
  platform::Result<nlohmann::json> strings = platform::readDictionary(*table);
  if (!strings.ok() || !strings->is_object()) return std::nullopt;
  auto value = strings->find(kKey);
  if (value == strings->end() || !value->is_string()) return std::nullopt;
  std::string title = value->get<std::string>();
  if (title.empty()) return std::nullopt;
  return title;
}

}  // namespace

std::string systemRoot(const std::optional<std::string>& named,
                       const std::optional<std::string>& fallback) {
  if (named) return *named;
  return fallback.value_or("");
}

std::set<std::string> notNowTitles(const std::string& root,
                                   const std::vector<std::string>& languages) {
  std::set<std::string> titles;
  for (const char* framework : kFrameworks) {
    const std::string path = root + kFrameworksDir + framework + ".framework";
    if (std::optional<std::string> title = titleIn(path, languages)) {
      titles.insert(platform::canonical(*title));
    }
  }
  return titles;
}

std::set<std::string> notNowTitlesFor(const std::optional<std::string>& root,
                                      platform::Platform& platform) {
  return notNowTitles(systemRoot(root, platform.defaultSystemRoot()),
                      platform.preferredLanguages());
}

const std::set<std::string>& NotNowTitleSet::of(platform::Platform& platform) {
  std::call_once(
      once_, [this, &platform] { titles_ = notNowTitlesFor(root_, platform); });
  return titles_;
}

}  // namespace pelmot::system
