/*
 * Translates element types and kinds to and from their names. Types go through one table where a
 * name's position is the type's number, so a name inserted or moved there shifts what later types
 * are called, in both directions. Kinds go through a switch that the reverse look-up calls for
 * each candidate, so their spelling is kept in one place.
 */
#include "platform/element_types.h"

#include <array>

namespace pelmot::platform {
namespace {

// Indexed by the type's number.
constexpr std::array<std::string_view, 83> kNames = {
    "any",
    "other",
    "application",
    "group",
    "window",
    "sheet",
    "drawer",
    "alert",
    "dialog",
    "button",
    "radioButton",
    "radioGroup",
    "checkBox",
    "disclosureTriangle",
    "popUpButton",
    "comboBox",
    "menuButton",
    "toolbarButton",
    "popover",
    "keyboard",
    "key",
    "navigationBar",
    "tabBar",
    "tabGroup",
    "toolbar",
    "statusBar",
    "table",
    "tableRow",
    "tableColumn",
    "outline",
    "outlineRow",
    "browser",
    "collectionView",
    "slider",
    "pageIndicator",
    "progressIndicator",
    "activityIndicator",
    "segmentedControl",
    "picker",
    "pickerWheel",
    "switch",
    "toggle",
    "link",
    "image",
    "icon",
    "searchField",
    "scrollView",
    "scrollBar",
    "staticText",
    "textField",
    "secureTextField",
    "datePicker",
    "textView",
    "menu",
    "menuItem",
    "menuBar",
    "menuBarItem",
    "map",
    "webView",
    "incrementArrow",
    "decrementArrow",
    "timeline",
    "ratingIndicator",
    "valueIndicator",
    "splitGroup",
    "splitter",
    "relevanceIndicator",
    "colorWell",
    "helpTag",
    "matte",
    "dockItem",
    "ruler",
    "rulerMarker",
    "grid",
    "levelIndicator",
    "cell",
    "layoutArea",
    "layoutItem",
    "handle",
    "stepper",
    "tab",
    "touchBar",
    "statusItem",
};

}  // namespace

std::string_view elementTypeName(ElementType type) {
  const int n = static_cast<int>(type);
  // Checked before indexing: 82 gives "statusItem", while 83 or a negative number gives the empty
  // name instead of a read outside the table.
  if (n < 0 || n >= static_cast<int>(kNames.size())) return "";
  return kNames[static_cast<std::size_t>(n)];
}

std::optional<ElementType> elementTypeNamed(std::string_view name) {
  // Scene types are never "any": a node is always of a concrete type.
  for (std::size_t i = 1; i < kNames.size(); ++i) {
    // The match is exact and case-sensitive: "button" is found at position 9 and becomes type 9.
    if (kNames[i] == name) return static_cast<ElementType>(i);
  }
  return std::nullopt;
}

bool isFieldType(ElementType type) {
  // Wider than the fields of kindOf: a text view passes here but has no kind there.
  return type == ElementType::kTextField ||
         type == ElementType::kSecureTextField ||
         type == ElementType::kSearchField || type == ElementType::kTextView;
}

std::string_view kindName(ElementKind kind) {
  switch (kind) {
    case ElementKind::kButton:
      return "button";
    case ElementKind::kField:
      return "field";
    case ElementKind::kText:
      return "text";
    case ElementKind::kLink:
      return "link";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::optional<ElementKind> kindNamed(std::string_view name) {
  // A new kind must be added to this list too, or its name will not be found.
  for (ElementKind kind : {ElementKind::kButton, ElementKind::kField,
                           ElementKind::kText, ElementKind::kLink}) {
    if (kindName(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace pelmot::platform
