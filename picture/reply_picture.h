#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry.h"
#include "platform/result.h"

// Pictures of what the runner reports: a read-app reply (the elements of an
// app with their frames) or a read / read-sheet reply (a system alert or a
// sheet with its buttons), drawn as SVG in screen points.
namespace pelmot::picture {

struct ReplyPictureOptions {
  // The window rectangle the reply was read in. Replies do not carry it;
  // without it the picture spans from the screen origin to the far corner
  // of the frames.
  std::optional<platform::Rect> window;
};

// On success, the SVG document. On failure (the text is not JSON, or not a
// successful read-app, read or read-sheet reply), an Error with one line
// saying why.
platform::Result<std::string> replyTextPicture(
    std::string_view replyText, const ReplyPictureOptions& options = {});
platform::Result<std::string> replyPicture(
    const nlohmann::json& reply, const ReplyPictureOptions& options = {});

// A rectangle written as "x,y,w,h", read the way the runner reads its
// window words (command::windowRect): split at commas, empty pieces and
// pieces that are not numbers skipped, exactly four numbers required, a
// negative size the area written from the other corner. Absent otherwise,
// or when a number is not finite.
std::optional<platform::Rect> rectangleFromWord(std::string_view word);

}  // namespace pelmot::picture
