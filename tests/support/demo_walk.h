#pragma once

#include <string>
#include <vector>

#include "command/protocol.h"

// The README's walk through the demo scene, for the tests and the
// benchmarks that take it (no GoogleTest here).
namespace pelmot::testing {

// The demo's window, and what the walk types into its form.
inline const std::string kDemoWindow = "0,0,390,844";
inline constexpr char kDemoEmail[] = "ada.lovelace@example.org";
inline constexpr char kDemoPassword[] = "Tr0ub4dor&3 horse";

// One step as the client's words: the command word, then its arguments as
// the user types them.
using Step = std::vector<std::string>;

// From the home screen's alert through the shop's form, its sheet and tabs
// to the end of the browser's page.
inline const std::vector<Step>& demoWalk() {
  static const std::vector<Step> steps = {
      {"read"},
      {"tap", "0", "Allow"},
      {"read-app", "com.example.shop", kDemoWindow},
      {"type-app", "com.example.shop", kDemoWindow, "0", "Email", kDemoEmail},
      {"type-app", "com.example.shop", kDemoWindow, "0", "Password",
       kDemoPassword},
      {"tap-app", "com.example.shop", kDemoWindow, "0", "Sign in"},
      {"read-sheet", "com.example.shop"},
      {"tap-sheet", "com.example.shop", "0", "Not Now"},
      {"tap-app", "com.example.shop", kDemoWindow, "0", "Browse"},
      {"read-app", "com.example.browser", kDemoWindow},
      {"type-app", "com.example.browser", kDemoWindow, "0", "Address"},
      {"swipe-app", "com.example.browser", kDemoWindow, "0", "3000"},
      {"swipe-app", "com.example.browser", kDemoWindow, "0", "3000"},
      {"read-app", "com.example.browser", kDemoWindow},
  };
  return steps;
}

// A step as the line a host sends for it, its arguments percent-encoded
// where the protocol says, ending in a newline.
inline std::string lineOf(const Step& step) {
  const command::CommandRow* row = command::protocolRow(step.at(0));
  const std::vector<std::string> arguments(step.begin() + 1, step.end());
  return (row ? command::encodedLine(*row, arguments) : step.at(0)) + "\n";
}

// The walk as the lines a host sends.
inline const std::vector<std::string>& demoWalkLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> all;
    for (const Step& step : demoWalk()) all.push_back(lineOf(step));
    return all;
  }();
  return lines;
}

}  // namespace pelmot::testing
