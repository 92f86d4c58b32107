#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/element_types.h"
#include "platform/geometry.h"
#include "platform/result.h"

// What a reply says, read into records for the pictures: the elements of a
// read-app reply, or the window of a read or read-sheet reply, each checked
// for the keys a picture needs, with the n of every label that repeats.
namespace pelmot::picture {

// One element record of a read-app reply.
struct Record {
  platform::ElementKind kind = platform::ElementKind::kText;
  std::string label;
  platform::Rect frame;
  bool inWeb = false;
  std::optional<std::string> identifier;
  std::optional<std::string> value;
  std::optional<std::size_t> n;  // only where the label repeats
};

struct AppReading {
  std::vector<Record> elements;
  std::optional<std::int64_t> web;
  std::optional<std::string> page;
};

struct WindowButton {
  std::string label;
  std::string identifier;
  platform::Rect frame;
  std::optional<std::size_t> n;
};

// A read or read-sheet reply.
struct WindowReading {
  bool shown = false;
  std::string title;
  std::string identifier;
  platform::Rect frame;
  std::vector<std::string> texts;
  std::vector<WindowButton> buttons;
  std::optional<std::string> notNow;
  std::optional<std::vector<std::pair<std::string, nlohmann::json>>> states;
};

// On success the records of a read-app reply's "elements", numbered as
// tap-app counts them. On failure an Error ("not a read-app reply: PATH:
// ...") naming the JSON path at fault.
platform::Result<AppReading> readAppReading(const nlohmann::json& reply);

// On success the window of a read or read-sheet reply's "alert" (not shown
// when it is null), its buttons numbered as tap and tap-sheet count them.
// On failure an Error ("not a read or read-sheet reply: ...").
platform::Result<WindowReading> readWindowReading(const nlohmann::json& reply);

// `value` as compact JSON, cut to 60 bytes, for the legend.
std::string compact(const nlohmann::json& value);

}  // namespace pelmot::picture
