#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

// The binary and XML forms of property lists, for readDictionary
// (platform/bundle.h); declared here so that they can be tested on bytes in
// memory. Values become JSON: strings, integers, reals, booleans, arrays and
// objects; data, dates and UIDs become null. Pure; safe from any thread.
namespace pelmot::platform {

// Whole-file checks and limits shared by both forms: nesting deeper than
// this many containers is refused, and so is a binary list that would
// expand (through shared references) to more values than kMaxValues.
inline constexpr int kMaxPropertyListDepth = 64;
inline constexpr std::size_t kMaxPropertyListValues = 1 << 18;

// A "bplist00" binary property list. On success the top-level value (of any
// type); on a truncated or ill-formed list an Error saying what is wrong.
Result<nlohmann::json> parseBinaryPropertyList(std::string_view bytes);

// An XML property list (through libplist). On success the top-level value;
// otherwise an Error.
Result<nlohmann::json> parseXmlPropertyList(std::string_view bytes);

}  // namespace pelmot::platform
