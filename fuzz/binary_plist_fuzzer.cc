// The binary property-list reader on any bytes: it never crashes, and what
// it gives stays within the depth and expansion limits and can be sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "platform/property_list.h"

namespace {

using nlohmann::json;
using pelmot::platform::kMaxPropertyListDepth;
using pelmot::platform::kMaxPropertyListExpansion;
using pelmot::platform::kPropertyListValueCost;

// What a value comes to under the reader's rule: each value (dictionary
// keys included) its cost, each text its bytes.
std::size_t expansionOf(const json& value) {
  std::size_t total = 0;
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* node = pending.back();
    pending.pop_back();
    total += kPropertyListValueCost;
    if (node->is_string()) total += node->get_ref<const std::string&>().size();
    if (node->is_object()) {
      for (const auto& [key, item] : node->items()) {
        total += kPropertyListValueCost + key.size();
        pending.push_back(&item);
      }
    } else if (node->is_array()) {
      for (const auto& item : *node) pending.push_back(&item);
    }
  }
  return total;
}

// The value as JSON text; reals that JSON cannot hold become null, as the
// writer makes them, so that two readings compare.
std::string written(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    FUZZ_CHECK(!"every text of a read list is UTF-8");
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pelmot::platform::Result<json> value =
      pelmot::platform::parseBinaryPropertyList(bytes);
  if (!value.ok()) {
    FUZZ_CHECK(!value.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(pelmot::fuzz::containerDepth(*value) <= kMaxPropertyListDepth);
  FUZZ_CHECK(expansionOf(*value) <= kMaxPropertyListExpansion);
  const std::string text = written(*value);
  // Reading is pure: the same bytes give the same value.
  pelmot::platform::Result<json> again =
      pelmot::platform::parseBinaryPropertyList(bytes);
  FUZZ_CHECK(again.ok() && written(*again) == text);
  return 0;
}
