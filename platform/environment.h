#pragma once

#include <functional>
#include <optional>
#include <string>

// The process environment as the logic sees it: a look-up that a program
// takes from the process once and hands down, and that tests make up.
namespace pelmot::platform {

// Looks up a variable: absent when unset; set-but-empty gives "".
using Environment =
    std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, read at each look-up.
Environment processEnvironment();

// A look-up that finds nothing: a runner given it serves no socket.
Environment emptyEnvironment();

}  // namespace pelmot::platform
