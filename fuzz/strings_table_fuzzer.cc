// The strings-table reader on any bytes: it never crashes, says where a
// fault is, and what it reads can be sent and, written back in the text
// form, reads as the same table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/strings_table.h"
#include "platform/text.h"

namespace {

using nlohmann::json;

// Escapes just the quote and the backslash, so a"b becomes "a\"b". Newlines and other bytes go in
// raw, and the round trip relies on the reader taking them inside quotes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// `value` in the text form: strings quoted, data (null) as "<>".
std::string written(const json& value) {
  if (value.is_string()) return quoted(value.get<std::string>());
  if (value.is_array()) {
    std::string out = "(";
    // Every item is followed by a comma, the last too: two strings give ("a", "b", ), so the
    // reader has to accept a trailing comma.
    for (const auto& item : value) out += written(item) + ", ";
    return out + ")";
  }
  if (value.is_object()) {
    std::string out = "{";
    for (const auto& [key, item] : value.items()) {
      out += quoted(key) + " = " + written(item) + "; ";
    }
    return out + "}";
  }
  // A number or boolean in the table fails here, since the text form has no spelling of its own
  // for one.
  FUZZ_CHECK(value.is_null());
  return "<>";
}

bool endsWithLine(const std::string& message) {
  // The last occurrence counts, so the same words quoted earlier in a message do no harm. The 9
  // skips " on line " itself, and digits must then run to the end of the message.
  const std::size_t on = message.rfind(" on line ");
  if (on == std::string::npos) return false;
  const std::string number = message.substr(on + 9);
  return !number.empty() &&
         number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pelmot::platform::Result<json> table =
      pelmot::platform::parseStringsTable(bytes);
  if (!table.ok()) {
    const std::string& message = table.error().message;
    FUZZ_CHECK(pelmot::platform::isValidUtf8(message));
    FUZZ_CHECK(endsWithLine(message) ||
               message == "text that is neither UTF-8 nor UTF-16" ||
               message == "malformed UTF-16 little-endian text" ||
               message == "malformed UTF-16 big-endian text");
    return 0;
  }
  FUZZ_CHECK(table->is_object());
  // Checked before written() is called, which recurses once per nested container.
  FUZZ_CHECK(pelmot::fuzz::containerDepth(*table) <= 64);
  FUZZ_CHECK(pelmot::fuzz::roundTrips(*table));
  // The top level is written as bare entries without braces. An empty table therefore gives empty
  // text, which must read as an empty table again.
  std::string entries;
  for (const auto& [key, item] : table->items()) {
    entries += quoted(key) + " = " + written(item) + ";\n";
  }
  const pelmot::platform::Result<json> again =
      pelmot::platform::parseStringsTable(entries);
  FUZZ_CHECK(again.ok() && *again == *table);
  return 0;
}
