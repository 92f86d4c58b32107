#include "runner/command_table.h"

#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "command/arguments.h"
#include "gestures/swipe_app.h"
#include "gestures/type_app.h"
#include "screen/read_app.h"
#include "screen/tap_app.h"
#include "system/alert.h"
#include "system/sheet.h"

namespace pelmot::runner {

std::vector<Command> commandTable(const Settings& settings) {
  auto notNow = std::make_shared<system::NotNowTitleSet>(settings.systemRoot);
  command::Body readSheet = [notNow](command::CommandContext& context,
                                     const command::Arguments& arguments) {
    return system::readSheet(context, arguments, *notNow);
  };
  const std::map<std::string_view, command::Body> bodies = {
      {"read", system::read},
      {"tap", system::tap},
      {"read-sheet", readSheet},
      {"tap-sheet", system::tapSheet},
      {"read-app", screen::readApp},
      {"tap-app", screen::tapApp},
      {"swipe-app", gestures::swipeApp},
      {"type-app", gestures::typeApp},
  };
  std::vector<Command> table;
  for (const command::CommandRow& row : command::protocol()) {
    const auto body = bodies.find(row.word);
    Body served;
    if (body != bodies.end()) {
      served = [&row, typed = body->second](command::CommandContext& context,
                                            const std::string& line) {
        return command::answer(context, row, line, typed);
      };
    }
    table.push_back({std::string(row.word), row.handling, row.limit,
                     std::move(served), row.marks, row.giveUp});
  }
  return table;
}

}  // namespace pelmot::runner
