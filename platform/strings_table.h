#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

// The text form of string tables and old-style property lists, as found in
// "Localizable.strings" files:
//
//   /* A comment */  "Not Now" = "Nicht jetzt";  // another comment
//   Cancel = Abbrechen;
//
// Used by readDictionary (platform/bundle.h); declared here so that its
// grammar can be tested on bytes in memory.
namespace pelmot::platform {

// Parses `bytes` (UTF-8, or UTF-16 little- or big-endian with a byte-order
// mark; a UTF-8 byte-order mark is skipped) as a sequence of `key = value;`
// entries, or as one braced dictionary. Values are quoted or unquoted
// strings, braced dictionaries, parenthesised arrays, or <hex> data (which
// becomes null). On success gives a JSON object; on any fault an Error whose
// message says what is wrong and on which line. Nesting deeper than 64
// levels is a fault. Pure; safe from any thread.
Result<nlohmann::json> parseStringsTable(std::string_view bytes);

}  // namespace pelmot::platform
