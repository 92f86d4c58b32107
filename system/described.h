#pragma once

#include <memory>

#include "command/command.h"
#include "platform/platform.h"

namespace pelmot::system {

// Describes one window (a system alert or a sheet) from a single snapshot:
// "ok" true and "alert" either null (no element, or its snapshot failed) or
// an object with "title", "identifier", "frame", "texts" and "buttons".
command::Reply described(const std::shared_ptr<platform::Element>& element);

}  // namespace pelmot::system
