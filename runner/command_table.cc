#include "runner/command_table.h"

#include "command/timing.h"
#include "gestures/swipe_app.h"
#include "gestures/type_app.h"
#include "screen/read_app.h"
#include "screen/tap_app.h"
#include "system/alert.h"
#include "system/not_now.h"
#include "system/sheet.h"

namespace pelmot::runner {

std::vector<Command> commandTable() {
  return {
      {"ping", Handler::kPing, 0, nullptr, false},
      {"read", Handler::kJob, command::READ_S, system::read, false},
      {"tap", Handler::kJob, command::TAP_S, system::tap, false},
      {"read-sheet", Handler::kJob, command::READ_S, system::readSheet, false},
      {"tap-sheet", Handler::kJob, command::TAP_S, system::tapSheet, false},
      {"read-app", Handler::kJob, command::READ_S, screen::readApp, false},
      {"tap-app", Handler::kJob, command::TAP_S, screen::tapApp, false},
      {"swipe-app", Handler::kJob, command::SWIPE_S, gestures::swipeApp, false},
      {"type-app", Handler::kJob, command::TYPE_S, gestures::typeApp, true},
      {"quit", Handler::kQuit, 0, nullptr, false},
  };
}

std::set<std::string> notNowTitlesFor(const platform::Environment& environment,
                                      platform::Platform& platform) {
  return system::notNowTitlesFor(environment, platform);
}

}  // namespace pelmot::runner
