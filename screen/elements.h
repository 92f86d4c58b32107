#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "command/command.h"
#include "platform/element_types.h"
#include "platform/geometry.h"
#include "screen/arguments.h"

// The elements of one or more apps that a user can see and act on, read
// from one snapshot per app.
namespace pelmot::screen {

// One visible, labelled element.
struct ElementRecord {
  platform::ElementKind kind = platform::ElementKind::kText;  // its "type"
  std::string label;     // trimmed, or its substitute; never empty
  platform::Rect frame;  // the visible part, in screen points
  bool inWeb = false;
  std::string identifier;            // untrimmed; "" when it has none
  std::optional<std::string> value;  // fields other than secure ones only
};

// The record as the reply shows it: "type", "label", "frame", "in_web", and
// "identifier" and "value" when present.
command::Reply toReply(const ElementRecord& record);

struct Elements {
  std::vector<ElementRecord> elements;  // walk order, app after app
  std::optional<std::string> page;      // the web page's title
  int web = 0;                          // records with inWeb
  // Parallel to `elements`: the app's position in the list, and how many
  // characters a field holds besides its placeholder (0 otherwise).
  std::vector<std::size_t> owners;
  std::vector<std::size_t> held;
};

// Reads the apps in order (the first whatever its state, the others only in
// the foreground), one snapshot each, and lists what lies in `window`.
// Leaves the progress marks "elements app{i} skipped {state}", "... snapshot",
// "... nil" (the snapshot failed) and "... read" on `context`. Absent when no
// app got as far as its walk. Between two apps it asks `context` whether to
// stop, and then gives what it has read. Main thread only, inside a job.
std::optional<Elements> appElements(command::CommandContext& context,
                                    const Apps& apps,
                                    const platform::Rect& window);

}  // namespace pelmot::screen
