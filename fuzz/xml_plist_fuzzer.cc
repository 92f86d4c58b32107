// The XML property-list reader on any bytes: it never crashes; what passes
// the markup check is what libplist builds, no deeper and no larger than the
// check counted; and what it gives stays within the limits and can be sent.

#include <plist/plist.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
using pelmot::platform::XmlOutline;

// What libplist built: levels of nodes, nodes (keys included) and bytes of
// strings and keys. Walked without recursion.
struct Built {
  int depth = 0;
  std::size_t nodes = 0;
  std::size_t textBytes = 0;
};

Built measure(plist_t root) {
  Built built;
  std::vector<std::pair<plist_t, int>> pending{{root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    ++built.nodes;
    built.depth = std::max(built.depth, depth);
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        std::uint64_t length = 0;
        plist_get_string_ptr(node, &length);
        built.textBytes += length;
        break;
      }
      case PLIST_ARRAY:
        for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
          pending.emplace_back(plist_array_get_item(node, i), depth + 1);
        }
        break;
      case PLIST_DICT: {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        while (iter != nullptr) {
          char* key = nullptr;
          plist_t value = nullptr;
          plist_dict_next_item(node, iter, &key, &value);
          if (key != nullptr) {
            ++built.nodes;
            built.textBytes += std::string_view(key).size();
            std::free(key);
          }
          if (value == nullptr) break;
          pending.emplace_back(value, depth + 1);
        }
        std::free(iter);
        break;
      }
      default:
        break;
    }
  }
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pelmot::platform::Result<XmlOutline> outline =
      pelmot::platform::outlineXmlPropertyList(bytes);
  const pelmot::platform::Result<json> value =
      pelmot::platform::parseXmlPropertyList(bytes);
  if (!outline.ok()) {
    FUZZ_CHECK(!value.ok());
    return 0;
  }
  FUZZ_CHECK(outline->depth <= kMaxPropertyListDepth + 2);
  FUZZ_CHECK(outline->elements * kPropertyListValueCost + outline->textBytes <=
             kMaxPropertyListExpansion);

  // libplist on its own, on what the check let through: whatever it builds
  // must have been counted, or the check could be fooled at a larger size.
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root != nullptr) {
    const Built built = measure(root);
    plist_free(root);
    FUZZ_CHECK(built.depth <= outline->depth);
    FUZZ_CHECK(built.nodes <= outline->elements);
    FUZZ_CHECK(built.textBytes <= outline->textBytes);
  }
  if (!value.ok()) {
    FUZZ_CHECK(!value.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(root != nullptr);
  FUZZ_CHECK(pelmot::fuzz::containerDepth(*value) <= kMaxPropertyListDepth);
  try {
    (void)value->dump();
  } catch (const json::exception&) {
    FUZZ_CHECK(!"every text of a read list is UTF-8");
  }
  return 0;
}
