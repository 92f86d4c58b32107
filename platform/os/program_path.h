#pragma once

#include <optional>
#include <string>

// Where the running program lives, for a program that finds files installed
// beside it.
namespace pelmot::platform::os {

// The absolute path of the running program's file, or absent when the
// system will not say.
std::optional<std::string> programPath();

}  // namespace pelmot::platform::os
