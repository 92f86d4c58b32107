#include "platform/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;

// ---- Binary form ----------------------------------------------------------
//
// Read by hand rather than through libplist: libplist 2.2 aborts the process
// on a dictionary key with an embedded NUL (an assertion in
// plist_get_key_val), and it expands objects that are referenced many times
// once per reference, so a few hundred crafted bytes make it run for hours.
// This reader bounds depth and the number of values produced, and checks
// every offset against the file.

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
// Bytes of string text a list may expand to, shared references included.
constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

  Result<json> read() {
    if (bytes_.size() < kHeaderSize + kTrailerSize ||
        bytes_.substr(0, kHeaderSize) != "bplist00") {
      return Error{"not a binary property list, or a truncated one"};
    }
    const std::size_t trailer = bytes_.size() - kTrailerSize;
    offsetSize_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    refSize_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    const std::uint64_t count = uint(trailer + 8, 8);
    const std::uint64_t top = uint(trailer + 16, 8);
    const std::uint64_t table = uint(trailer + 24, 8);
    if (!validSize(offsetSize_) || !validSize(refSize_)) {
      return Error{"a damaged trailer"};
    }
    // The objects lie between the header and the offset table, and the
    // table ends where the trailer begins.
    if (table < kHeaderSize || table > trailer || count == 0 ||
        count > (trailer - table) / offsetSize_ || top >= count) {
      return Error{"a damaged trailer"};
    }
    objectsEnd_ = static_cast<std::size_t>(table);
    tableStart_ = static_cast<std::size_t>(table);
    count_ = count;
    std::optional<json> value = object(top, 1);
    if (!value) return Error{error_};
    return std::move(*value);
  }

 private:
  static bool validSize(std::size_t n) {
    return n == 1 || n == 2 || n == 4 || n == 8;
  }

  // A big-endian unsigned integer of `n` bytes at `at`; the caller has
  // checked the bounds.
  std::uint64_t uint(std::size_t at, std::size_t n) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
    }
    return value;
  }

  // True when `n` bytes from `at` lie inside the object area.
  bool fits(std::size_t at, std::uint64_t n) const {
    return at <= objectsEnd_ && n <= objectsEnd_ - at;
  }

  std::nullopt_t fail(const char* message) {
    if (error_.empty()) error_ = message;
    return std::nullopt;
  }

  // The number of entries of a container or string whose marker is at `at`,
  // and where its contents start.
  bool length(std::size_t at, std::uint64_t& count, std::size_t& contents) {
    const unsigned info = static_cast<unsigned char>(bytes_[at]) & 0x0F;
    contents = at + 1;
    if (info != 0x0F) {
      count = info;
      return true;
    }
    // A longer count follows as an integer object.
    if (!fits(contents, 1)) return false;
    const unsigned marker = static_cast<unsigned char>(bytes_[contents]);
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return false;
    const std::size_t n = std::size_t{1} << (marker & 0x0F);
    if (!fits(contents + 1, n)) return false;
    count = uint(contents + 1, n);
    contents += 1 + n;
    return true;
  }

  std::optional<std::size_t> offsetOf(std::uint64_t index) const {
    if (index >= count_) return std::nullopt;
    const std::uint64_t offset =
        uint(tableStart_ + static_cast<std::size_t>(index) * offsetSize_,
             offsetSize_);
    if (offset < kHeaderSize || offset >= objectsEnd_) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  std::optional<json> object(std::uint64_t index, int depth) {
    if (++values_ > kMaxPropertyListValues) return fail("too many values");
    std::optional<std::size_t> found = offsetOf(index);
    if (!found) return fail("an object outside the file");
    const std::size_t at = *found;
    const unsigned marker = static_cast<unsigned char>(bytes_[at]);
    const unsigned info = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return json(false);
        if (marker == 0x09) return json(true);
        if (marker == 0x00 || marker == 0x0F) return json(nullptr);
        return fail("an unknown object type");
      case 0x1:
        return integer(at, info);
      case 0x2: {
        if (info != 2 && info != 3) return fail("a real of odd size");
        const std::size_t n = std::size_t{1} << info;
        if (!fits(at + 1, n)) return fail("a truncated object");
        const std::uint64_t raw = uint(at + 1, n);
        if (n == 4) {
          float value;
          const auto bits = static_cast<std::uint32_t>(raw);
          std::memcpy(&value, &bits, sizeof value);
          return json(static_cast<double>(value));
        }
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return json(value);
      }
      case 0x3:
        if (marker != 0x33 || !fits(at + 1, 8)) return fail("a damaged date");
        return json(nullptr);
      case 0x4:
      case 0x5:
      case 0x6: {
        std::uint64_t count = 0;
        std::size_t contents = 0;
        if (!length(at, count, contents)) return fail("a damaged length");
        const std::uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
        if (count > (objectsEnd_ - contents) / unit) {
          return fail("a truncated object");
        }
        const std::size_t size = static_cast<std::size_t>(count * unit);
        if ((marker >> 4) == 0x4) return json(nullptr);
        textBytes_ += size;
        if (textBytes_ > kMaxTextBytes) return fail("too much text");
        return json(text(marker >> 4, contents, size));
      }
      case 0x8:
        if (!fits(at + 1, info + 1)) return fail("a truncated object");
        return json(nullptr);
      case 0xA:
      case 0xC:
      case 0xD:
        return container(at, marker >> 4, depth);
      default:
        return fail("an unknown object type");
    }
  }

  std::optional<json> integer(std::size_t at, unsigned info) {
    if (info > 4) return fail("an integer of odd size");
    const std::size_t n = std::size_t{1} << info;
    if (!fits(at + 1, n)) return fail("a truncated object");
    if (n == 16) {
      // Sixteen bytes hold the unsigned values above the signed range.
      if (uint(at + 1, 8) != 0) return fail("an integer out of range");
      return json(uint(at + 9, 8));
    }
    const std::uint64_t raw = uint(at + 1, n);
    // Eight bytes are signed; fewer are unsigned.
    if (n == 8) return json(static_cast<std::int64_t>(raw));
    return json(raw);
  }

  // Kind 0x5 is ASCII (bytes above 0x7F are taken as Latin-1), 0x6 is
  // UTF-16 big-endian (an unpaired surrogate becomes U+FFFD).
  std::string text(unsigned kind, std::size_t at, std::size_t size) const {
    std::string out;
    if (kind == 0x5) {
      for (std::size_t i = 0; i < size; ++i) {
        appendUtf8(out, static_cast<unsigned char>(bytes_[at + i]));
      }
      return out;
    }
    for (std::size_t i = 0; i < size; i += 2) {
      const auto u = static_cast<char32_t>(uint(at + i, 2));
      if (u >= 0xD800 && u <= 0xDBFF && i + 2 < size) {
        const auto low = static_cast<char32_t>(uint(at + i + 2, 2));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementCharacter : u);
    }
    return out;
  }

  std::optional<json> container(std::size_t at, unsigned kind, int depth) {
    if (depth > kMaxPropertyListDepth) return fail("nested too deeply");
    std::uint64_t count = 0;
    std::size_t refs = 0;
    if (!length(at, count, refs)) return fail("a damaged length");
    const std::uint64_t perEntry = kind == 0xD ? 2 : 1;
    if (count > (objectsEnd_ - refs) / refSize_ / perEntry) {
      return fail("a truncated object");
    }
    const auto ref = [&](std::uint64_t i) {
      return uint(refs + static_cast<std::size_t>(i) * refSize_, refSize_);
    };
    if (kind != 0xD) {
      json items = json::array();
      for (std::uint64_t i = 0; i < count; ++i) {
        std::optional<json> item = object(ref(i), depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return items;
    }
    json entries = json::object();
    for (std::uint64_t i = 0; i < count; ++i) {
      std::optional<json> key = object(ref(i), depth + 1);
      if (!key) return std::nullopt;
      if (!key->is_string()) return fail("a key that is not a string");
      std::optional<json> value = object(ref(count + i), depth + 1);
      if (!value) return std::nullopt;
      entries[key->get<std::string>()] = std::move(*value);
    }
    return entries;
  }

  std::string_view bytes_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::size_t tableStart_ = 0;
  std::size_t objectsEnd_ = 0;
  std::uint64_t count_ = 0;
  std::size_t values_ = 0;
  std::size_t textBytes_ = 0;
  std::string error_;
};

// ---- XML form through libplist ----------------------------------------------

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

std::optional<json> toJson(plist_t node, int depth) {
  if (node == nullptr || depth > kMaxPropertyListDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return json(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // libplist hands signed integers out as their unsigned bit pattern.
      return json(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return json(value);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text == nullptr) return json("");
      return json(decodeUtf8(std::string_view(text, length)));
    }
    case PLIST_ARRAY: {
      json items = json::array();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        std::optional<json> item =
            toJson(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return items;
    }
    case PLIST_DICT: {
      json entries = json::object();
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (iter == nullptr) return entries;
      std::unique_ptr<void, FreeDeleter> ownedIter(iter);
      while (true) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        // The XML reader never makes a key with an embedded NUL (it refuses
        // "&#0;"), so plist_get_key_val's check of that cannot fire here.
        plist_dict_next_item(node, iter, &rawKey, &value);
        std::unique_ptr<char, FreeDeleter> key(rawKey);
        if (value == nullptr) break;
        if (rawKey == nullptr) continue;
        std::optional<json> converted = toJson(value, depth + 1);
        if (!converted) return std::nullopt;
        entries[decodeUtf8(rawKey)] = std::move(*converted);
      }
      return entries;
    }
    default:
      // Data and dates have no text form here.
      return json(nullptr);
  }
}

// libplist frees a tree by recursing once per level, which overflows the
// stack for lists nested a few hundred thousand deep; this scan counts
// element depth before libplist builds anything. Comments, CDATA sections,
// processing instructions and declarations do not nest.
bool nestingWithin(std::string_view xml, int limit) {
  int depth = 0;
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    std::string_view rest = xml.substr(at);
    std::string_view close = ">";
    if (rest.starts_with("<!--")) {
      close = "-->";
    } else if (rest.starts_with("<![CDATA[")) {
      close = "]]>";
    } else if (rest.starts_with("<?")) {
      close = "?>";
    }
    const std::size_t end = xml.find(close, at + 1);
    if (end == std::string_view::npos) return true;  // libplist refuses it
    if (close == ">" && !rest.starts_with("<!")) {
      if (rest.starts_with("</")) {
        --depth;
      } else if (xml[end - 1] != '/') {
        if (++depth > limit) return false;
      }
    }
    at = end + close.size();
  }
  return true;
}

}  // namespace

Result<json> parseBinaryPropertyList(std::string_view bytes) {
  return BinaryReader(bytes).read();
}

Result<json> parseXmlPropertyList(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Error{"too large"};
  }
  // XML has no NUL character, and a raw one inside a key would reach an
  // assertion of libplist's that ends the process.
  if (bytes.find('\0') != std::string_view::npos) {
    return Error{"not a well-formed XML property list"};
  }
  // libplist accepts a list whose closing tags were cut off; a table that
  // lost its end may have lost entries too, so it is refused.
  const std::size_t last = bytes.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos ||
      !bytes.substr(0, last + 1).ends_with("</plist>")) {
    return Error{"a truncated XML property list"};
  }
  // Each container is an element, and so is the "plist" element around
  // them and a "key" or "string" at the bottom.
  if (!nestingWithin(bytes, kMaxPropertyListDepth + 2)) {
    return Error{"nested too deeply"};
  }
  plist_t raw = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistDeleter> root(raw);
  if (raw == nullptr) return Error{"not a well-formed XML property list"};
  std::optional<json> converted = toJson(raw, 1);
  if (!converted) return Error{"nested too deeply"};
  return std::move(*converted);
}

}  // namespace pelmot::platform
