#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/environment.h"

// What a host tells the runner it starts: where to listen, whom to watch,
// what ping echoes, where the system's string tables lie, how long it may
// sit idle. The environment is read into these once, where the runner is
// made (settingsFrom); a program's options then fill the same value, so
// nothing is ever passed by rewriting the environment.
namespace pelmot::runner {

// Serving ends after this long without a command line.
inline constexpr double kIdleSeconds = 21600.0;

struct Settings {
  // The socket to listen on; empty: testServe returns at once, no server.
  std::string socketPath;
  // The host process whose end ends serving; below 1: no watch.
  std::int32_t parent = 0;
  // Echoed by ping as given; bytes that are not UTF-8 are mended when
  // serving starts.
  std::string version;
  // The system root that holds the frameworks' string tables; absent: the
  // device's own.
  std::optional<std::string> systemRoot;
  // Seconds without a command line after which serving ends.
  double idleSeconds = kIdleSeconds;
};

// The process id that PELMOT_RUNNER_PARENT names: a strict 32-bit decimal
// (an optional sign, digits, nothing else); 0 (no watch) when absent,
// malformed, out of range or below 1.
std::int32_t parentFrom(const std::optional<std::string>& text);

// The settings `environment` gives: PELMOT_RUNNER_SOCKET (absent: ""),
// PELMOT_RUNNER_PARENT (see parentFrom), PELMOT_RUNNER_VERSION (absent:
// ""), and SIMULATOR_ROOT, else IPHONE_SIMULATOR_ROOT, a set variable
// winning even when empty. Each variable is looked up once; the idle limit
// is the default.
Settings settingsFrom(const platform::Environment& environment);

}  // namespace pelmot::runner
