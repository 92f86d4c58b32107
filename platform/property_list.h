#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

// The binary and XML forms of property lists, for readDictionary
// (platform/bundle.h); declared here so that they can be tested on bytes in
// memory. Values become JSON: strings, integers, reals, booleans, arrays and
// objects; data, dates and UIDs become null. Pure; safe from any thread.
namespace pelmot::platform {

// Whole-file limits shared by both forms. Nesting deeper than this many
// containers is refused.
inline constexpr int kMaxPropertyListDepth = 64;

// What one list may expand to, in bytes: every value counts
// kPropertyListValueCost (about what it takes in memory) plus the bytes of
// its text. The tables read here are a few kilobytes; a binary list that
// shares objects by reference can name far more than its size, and is
// refused once it passes this, before it is built.
inline constexpr std::size_t kMaxPropertyListExpansion = 4 * 1024 * 1024;
inline constexpr std::size_t kPropertyListValueCost = 64;

// A "bplist00" binary property list. On success the top-level value (of any
// type); on a truncated or ill-formed list an Error saying what is wrong.
Result<nlohmann::json> parseBinaryPropertyList(std::string_view bytes);

// An XML property list (through libplist, after outlineXmlPropertyList has
// passed it). On success the top-level value; otherwise an Error.
Result<nlohmann::json> parseXmlPropertyList(std::string_view bytes);

// The markup of an XML property list, counted before libplist reads it.
struct XmlOutline {
  int depth = 0;              // the deepest nesting of elements
  std::size_t elements = 0;   // elements in all
  std::size_t textBytes = 0;  // bytes of character data, CDATA included
};

// Reads the markup of `bytes` through expat and gives its outline,
// or an Error when elements nest deeper than the containers allow (plus the
// "plist" element and a leaf), when the list would expand past
// kMaxPropertyListExpansion, or when the markup is not of the plain kind
// property lists use. Refused as not plain: any "<" inside a processing
// instruction, document type or attribute value; "--" inside a comment and
// a comment opened as "<!-->" or "<!--->"; an internal document type
// subset; attribute values with ">", "/" or "&", or without quotes; "<!"
// forms other than comments, CDATA and the document type; non-ASCII names;
// entity references other than the five predefined ones and character
// references; a NUL byte; and whatever else is not well-formed XML.
// Bytes that are not UTF-8 are no markup: the outline counts them as
// U+FFFD.
Result<XmlOutline> outlineXmlPropertyList(std::string_view bytes);

}  // namespace pelmot::platform
