#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

// A reader for the XML page-source form in which captured screens are
// saved: one element per node, nested as on screen, the node's facts in
// attributes. Only elements and their attributes matter; text, comments,
// processing instructions and the document type are read past. It reads
// through expat, which loads nothing from outside the document.
namespace pelmot::platform::sim {

// Elements nest at most this deep; deeper input is refused, so that
// nothing that walks the elements can exhaust the stack.
inline constexpr std::size_t kMaxPageSourceDepth = 256;

// A larger document is refused whole, so that what reading it holds stays
// bounded (a few times its size).
inline constexpr std::size_t kMaxPageSourceBytes = 32u << 20;

struct SourceElement {
  std::string name;
  // In document order, values with their references decoded; a name given
  // twice keeps its first value (the document's warnings say so).
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<SourceElement> children;
  std::size_t line = 0;  // where the element starts, from 1

  // The value of an attribute, or null when the element has none.
  const std::string* attribute(std::string_view key) const;
};

// A document as read: its one top element, and one line for each kind of
// thing read other than as written, naming where it first occurs and how
// many more there are ("line 4: the entity &bogus; is none XML defines;
// kept as written (and 2 more such references)"): references to entities
// XML does not define, attributes given twice in one element.
struct PageSource {
  SourceElement top;
  std::vector<std::string> warnings;
};

// Reads a whole document. On failure the message says where and what is
// wrong ("line 7: <cell> is closed by </other>"). Names and values are
// UTF-8: bytes that are not, and characters XML does not allow, read as
// U+FFFD.
Result<PageSource> readPageSource(std::string_view xml);

}  // namespace pelmot::platform::sim
