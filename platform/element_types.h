#pragma once

#include <optional>
#include <string_view>

#include "platform/platform.h"

// Facts of the platform about element types, in one place for the device,
// the features, the pictures and the programs: the framework's name of each
// type ("button", "staticText", ...), which types are fields and which are
// bars, and the kinds a reading of an app's screen sorts its elements into.
namespace pelmot::platform {

// The name of a type from 1 to 82; "any" for kAny; "" for anything else.
std::string_view elementTypeName(ElementType type);

// The type with this exact name (never kAny), or absent.
std::optional<ElementType> elementTypeNamed(std::string_view name);

// True for the types that take keyboard focus and text: text fields, secure
// text fields, search fields and text views.
bool isFieldType(ElementType type);

// True for the bars: navigation bars, tab bars and toolbars. They lie over
// an app's content (a web page scrolls under them) and stop the touches
// that land on them. Inline: the reading of a screen asks it at every node.
inline bool isBarType(ElementType type) {
  return type == ElementType::kNavigationBar || type == ElementType::kTabBar ||
         type == ElementType::kToolbar;
}

// What an element of an app's screen is to a user, as the reading of the
// screen reports it (a reply's "type").
enum class ElementKind { kButton, kField, kText, kLink };

// The kind of an element type, or absent for the types a reading lists no
// record for. Buttons are also radio buttons, check boxes, switches and
// menu items; a field is a search, text or secure text field (a text view
// takes text but is not listed); a text is a static text. Inline: every
// reading of a screen asks it at every node.
inline std::optional<ElementKind> kindOf(ElementType type) {
  switch (type) {
    case ElementType::kButton:
    case ElementType::kRadioButton:
    case ElementType::kCheckBox:
    case ElementType::kSwitch:
    case ElementType::kMenuItem:
      return ElementKind::kButton;
    case ElementType::kSearchField:
    case ElementType::kTextField:
    case ElementType::kSecureTextField:
      return ElementKind::kField;
    case ElementType::kStaticText:
      return ElementKind::kText;
    case ElementType::kLink:
      return ElementKind::kLink;
    default:
      return std::nullopt;
  }
}

// "button", "field", "text" or "link".
std::string_view kindName(ElementKind kind);

// The kind with this exact name, or absent.
std::optional<ElementKind> kindNamed(std::string_view name);

}  // namespace pelmot::platform
