#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

// The framework's names of the element types ("button", "staticText", ...),
// as scene files and the scene checker write them.
namespace pelmot::platform::sim {

// The name of a type from 1 to 82; "any" for kAny; "" for anything else.
std::string_view elementTypeName(ElementType type);

// The type with this exact name, or absent.
std::optional<ElementType> elementTypeNamed(std::string_view name);

// True for the types that take keyboard focus and text.
bool isFieldType(ElementType type);

}  // namespace pelmot::platform::sim
