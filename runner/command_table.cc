#include "runner/command_table.h"

#include <memory>

#include "command/timing.h"
#include "gestures/swipe_app.h"
#include "gestures/type_app.h"
#include "screen/read_app.h"
#include "screen/tap_app.h"
#include "system/alert.h"
#include "system/sheet.h"

namespace pelmot::runner {

std::vector<Command> commandTable(const platform::Environment& environment) {
  auto notNow = std::make_shared<system::NotNowTitleSet>(environment);
  Body readSheet = [notNow](command::CommandContext& context,
                            const std::string& line) {
    return system::readSheet(context, line, *notNow);
  };
  return {
      {"ping", Handler::kPing, 0, nullptr, false},
      {"read", Handler::kJob, command::READ_S, system::read, false},
      {"tap", Handler::kJob, command::TAP_S, system::tap, false},
      {"read-sheet", Handler::kJob, command::READ_S, readSheet, false},
      {"tap-sheet", Handler::kJob, command::TAP_S, system::tapSheet, false},
      {"read-app", Handler::kJob, command::READ_S, screen::readApp, false},
      {"tap-app", Handler::kJob, command::TAP_S, screen::tapApp, false},
      {"swipe-app", Handler::kJob, command::SWIPE_S, gestures::swipeApp, false},
      {"type-app", Handler::kJob, command::TYPE_S, gestures::typeApp, true},
      {"quit", Handler::kQuit, 0, nullptr, false},
  };
}

}  // namespace pelmot::runner
