#include "system/alert.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "system/described.h"
#include "system/window_button.h"
#include "system/words.h"

namespace pelmot::system {
namespace {

using platform::Reply;

// The home screen's alert, when one is on screen now.
std::shared_ptr<platform::Element> systemAlert(
    platform::CommandContext& context) {
  std::shared_ptr<platform::Element> alert =
      context.springboard().alerts()->firstMatch();
  if (!alert || !alert->exists()) return nullptr;
  return alert;
}

// Bundle identifiers of a comma-separated list, empty items dropped.
std::vector<std::string> bundleList(const std::string& word) {
  std::vector<std::string> bundles;
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find(',', start);
    if (end == std::string::npos) end = word.size();
    if (end > start) bundles.push_back(word.substr(start, end - start));
    start = end + 1;
  }
  return bundles;
}

}  // namespace

Reply read(platform::CommandContext& context, const std::string& line) {
  // The alert is read before any app's state.
  Reply reply = described(systemAlert(context));
  std::vector<std::string> pieces = splitAtSpaces(line, 2);
  if (pieces.size() == 2) {
    Reply states = Reply::object();
    for (const std::string& bundle : bundleList(pieces[1])) {
      std::shared_ptr<platform::Application> app =
          context.platform().application(bundle);
      const platform::AppState state =
          app ? app->state() : platform::AppState::kUnknown;
      states[bundle] = static_cast<int>(state);
    }
    reply["states"] = std::move(states);
  }
  return reply;
}

Reply tap(platform::CommandContext& context, const std::string& line) {
  static const char kUsage[] = "tap <n> <label>";
  std::vector<std::string> pieces = splitAtSpaces(line, 3);
  if (pieces.size() != 3) return failure(kUsage);
  std::optional<std::int64_t> n = platform::parseInt64(pieces[1]);
  if (!n) return failure(kUsage);
  std::optional<std::string> label =
      platform::removingPercentEncoding(pieces[2]);
  if (!label) return failure(kUsage);

  std::shared_ptr<platform::Element> alert = systemAlert(context);
  if (!alert) return failure("no alert");

  return tapButton(*alert, *n, *label);
}

}  // namespace pelmot::system
