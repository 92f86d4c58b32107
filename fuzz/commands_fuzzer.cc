// Command lines into every command body of the runner's table, on a small
// device scene: no body throws, and every reply is an object with a boolean
// "ok" that encodes and reads back as the same reply. The bodies are taken
// from the table, so a row that gets a body (the app commands, as they come)
// is fuzzed from then on.
//
// Input: the arguments a client sends after the command word, decoded and
// trimmed as the connection does. Every body gets its word, a space and the
// arguments, in the table's order on one device, so that later bodies see
// what earlier ones did; when the arguments start with a command word
// themselves, that body also gets them as the whole line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/sim/device.h"
#include "platform/text.h"
#include "runner/connection.h"
#include "runner/pelmot_system_runner.h"

namespace {

using pelmot::runner::PelmotSystemRunner;

// A home-screen alert, an app with a sheet over a field and a web page, one
// with two sheets and one in the background; German first, with the system
// root of the scenes for the not-now titles.
constexpr char kScene[] = R"({
  "languages": ["de-DE", "en"], "system_root": "root",
  "apps": [
    {"bundle": "com.apple.springboard", "tree": [
      {"type": "alert", "label": "Allow “Shop” to use your location?",
       "identifier": "location", "frame": [52, 322, 286, 200], "children": [
        {"type": "staticText", "label": "For nearby stores.",
         "frame": [68, 380, 254, 40]},
        {"type": "button", "label": "Don't Allow", "identifier": "deny",
         "frame": [52, 478, 143, 44], "on_tap": [{"dismiss": true}]},
        {"type": "button", "label": "Allow", "identifier": "allow",
         "frame": [195, 478, 143, 44],
         "on_tap": [{"dismiss": true},
                    {"state": "com.example.shop", "to": 4}]}]}]},
    {"bundle": "com.example.mail", "name": "Mail", "state": 3, "tree": [
      {"type": "staticText", "label": "Inbox", "frame": [20, 60, 350, 30]}]},
    {"bundle": "com.example.shop", "name": "Shop", "tree": [
      {"type": "textField", "identifier": "email", "placeholder": "E-Mail",
       "frame": [20, 140, 350, 44], "focus_delay": 0.3, "max_length": 40},
      {"type": "webView", "identifier": "page", "frame": [0, 200, 390, 400],
       "content": [390, 2000], "offset": [0, 100], "children": [
        {"type": "link", "label": "Caf\u00e9", "frame": [16, 300, 160, 32]}]},
      {"type": "sheet", "label": "Passwort sichern?", "identifier": "save",
       "frame": [0, 484, 390, 360], "children": [
        {"type": "staticText", "label": "Im Schlüsselbund sichern?",
         "identifier": "status", "frame": [20, 504, 350, 28]},
        {"type": "button", "label": "Passwort sichern",
         "frame": [20, 690, 350, 50],
         "on_tap": [{"set": "status", "label": "gesichert"}]},
        {"type": "button", "label": "Nicht jetzt", "frame": [20, 750, 350, 44],
         "on_tap": [{"dismiss": true}]}]}],
     "keyboard": {"height": 291}},
    {"bundle": "com.example.two", "name": "Two", "tree": [
      {"type": "sheet", "label": "Below", "frame": [0, 0, 390, 844]},
      {"type": "sheet", "label": "Cafe\u0301", "frame": [0, 400, 390, 444],
       "children": [
        {"type": "button", "label": "OK", "frame": [20, 440, 350, 40],
         "on_tap": [{"show": {"type": "alert", "label": "Shown",
                              "children": [{"type": "button",
                                            "label": "Close"}]}}]}]}]}
  ]
})";

pelmot::command::Reply run(const PelmotSystemRunner::Body& body,
                           PelmotSystemRunner& runner,
                           const std::string& line) {
  try {
    return body(runner, line);
  } catch (...) {
    FUZZ_CHECK(!"a command body threw");
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string arguments =
      pelmot::platform::trimmed(pelmot::platform::decodeUtf8(
          std::string_view(reinterpret_cast<const char*>(data), size)));
  auto device = pelmot::platform::sim::SimDevice::fromJson(
      kScene, PELMOT_SOURCE_DIR "/scenes", "fuzz scene",
      pelmot::platform::sim::ClockMode::kVirtual);
  FUZZ_CHECK(device.ok());
  // No socket, parent or system root: the bodies alone, on the scene's own
  // root.
  const pelmot::runner::Settings settings;
  const std::vector<PelmotSystemRunner::Command> table =
      pelmot::runner::commandTable(settings);
  auto runner = std::make_shared<PelmotSystemRunner>(**device, settings, table);
  const std::string word = pelmot::runner::commandWord(arguments);
  for (const PelmotSystemRunner::Command& command : table) {
    if (!command.body) continue;
    pelmot::fuzz::checkReply(
        run(command.body, *runner,
            pelmot::platform::trimmed(command.word + " " + arguments)));
    if (command.word == word) {
      pelmot::fuzz::checkReply(run(command.body, *runner, arguments));
    }
  }
  return 0;
}
