#pragma once

#include <optional>
#include <string>

#include "picture/reply_reading.h"
#include "platform/geometry.h"

// SVG pictures of replies already read, in screen points: the window
// rectangle (dashed) when given, each record's box with its label, and a
// legend below that says what the picture shows.
namespace pelmot::picture {

// A read-app reply's elements, coloured by kind.
std::string appPicture(const AppReading& reading,
                       const std::optional<platform::Rect>& window);

// A read or read-sheet reply's alert or sheet with its buttons, the
// not-now button outlined.
std::string windowPicture(const WindowReading& reading,
                          const std::optional<platform::Rect>& window);

}  // namespace pelmot::picture
