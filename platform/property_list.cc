#include "platform/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/xml.h"

namespace pelmot::platform {
namespace {

using nlohmann::json;

// ---- Binary form ----------------------------------------------------------
//
// Read by hand rather than through libplist: libplist 2.2 aborts the process
// on a dictionary key with an embedded NUL (an assertion in
// plist_get_key_val), and it expands objects that are referenced many times
// once per reference, so a few hundred crafted bytes make it run for hours.
// This reader bounds depth and what the list expands to, and checks every
// offset against the file.

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

constexpr char kTooLarge[] = "expands to more than 4 MiB";
static_assert(kMaxPropertyListExpansion == 4 * 1024 * 1024,
              "kTooLarge names the limit");

// Adds `bytes` to what a list has expanded to so far; false once that
// passes kMaxPropertyListExpansion.
bool charge(std::size_t& expansion, std::size_t bytes) {
  if (bytes > kMaxPropertyListExpansion - expansion) return false;
  expansion += bytes;
  return true;
}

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
    if (!charge(expansion_, kPropertyListValueCost)) return fail(kTooLarge);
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
        // Each character gives at least one byte of UTF-8, so a string past
        // the limit is refused before it is built.
        if (count > kMaxPropertyListExpansion - expansion_) {
          return fail(kTooLarge);
        }
        std::string decoded = text(marker >> 4, contents, size);
        if (!charge(expansion_, decoded.size())) return fail(kTooLarge);
        return json(std::move(decoded));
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
      const std::string_view ascii = bytes_.substr(at, size);
      if (std::all_of(ascii.begin(), ascii.end(),
                      [](char c) { return (c & 0x80) == 0; })) {
        return std::string(ascii);
      }
      for (char c : ascii) appendUtf8(out, static_cast<unsigned char>(c));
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
  std::size_t expansion_ = 0;  // see kMaxPropertyListExpansion
  std::string error_;
};

// ---- XML form through libplist --------------------------------------------

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A backstop: the markup check has bounded depth already. As in the binary
// form, `depth` counts containers, so leaves may lie one level below.
std::optional<json> toJson(plist_t node, int depth) {
  if (node == nullptr) return std::nullopt;
  const plist_type type = plist_get_node_type(node);
  if ((type == PLIST_ARRAY || type == PLIST_DICT) &&
      depth > kMaxPropertyListDepth) {
    return std::nullopt;
  }
  switch (type) {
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

// ---- The markup check before libplist ---------------------------------------
//
// libplist frees a tree by recursing once per level, so a list nested a few
// hundred thousand deep overflows the stack; and it builds every element it
// reads. Depth and size are therefore counted here, on expat, before
// libplist sees the bytes. The count holds only if it sees the elements
// libplist sees, so beyond what XML refuses the check refuses the forms
// that a simpler reader could take another way rather than guess:
// - Every construct must end at its first closing mark for any reader:
//   neither "<!-->" nor "<!--->" may open a comment (a whole comment to some
//   readers, an opening to others); attribute values may not hold ">", "/"
//   or "&" (which would hide or fake the end of a tag).
// - "<" may not stand inside instructions or the document type, so a reader
//   that ended one of them at an earlier ">" would find no tag in what it
//   then takes for text. Internal document type subsets, which declare
//   entities, are refused before any declaration is read; so is any entity
//   reference but the five predefined ones and character references.
// - Names are ASCII, as property lists write them.

constexpr int kMaxXmlDepth = kMaxPropertyListDepth + 2;  // "plist" and a leaf

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c & 0x80) == 0; });
}

class XmlOutliner {
 public:
  explicit XmlOutliner(std::string_view xml)
      : characters_(xmlCharacters(xml)) {}

  Result<XmlOutline> outline() {
    XmlParser parser = makeXmlParser(this);
    if (!parser) return Error{"out of memory"};
    parser_ = parser.get();
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onText);
    XML_SetCommentHandler(parser_, onComment);
    XML_SetProcessingInstructionHandler(parser_, onInstruction);
    XML_SetStartDoctypeDeclHandler(parser_, onDocumentType);
    XML_SetSkippedEntityHandler(parser_, onSkippedEntity);
    if (!feedXml(parser_, characters_, true)) return Error{whatStopped()};
    return outline_;
  }

 private:
  static XmlOutliner& self(void* user) {
    return *static_cast<XmlOutliner*>(user);
  }

  void stop(const char* message) {
    if (!error_.empty()) return;
    error_ = message;
    XML_StopParser(parser_, XML_FALSE);
  }

  static void onStart(void* user, const XML_Char* name,
                      const XML_Char** attributes) {
    XmlOutliner& outliner = self(user);
    if (outliner.error_.empty()) outliner.start(name, attributes);
  }

  static void onEnd(void* user, const XML_Char*) { --self(user).open_; }

  static void onText(void* user, const XML_Char*, int) {
    XmlOutliner& outliner = self(user);
    // The bytes as written: a reference counts as its source.
    outliner.addText(
        static_cast<std::size_t>(XML_GetCurrentByteCount(outliner.parser_)));
  }

  static void onComment(void* user, const XML_Char* text) {
    const std::string_view comment = text;
    if (comment.starts_with(">") || comment.starts_with("->")) {
      self(user).stop("a malformed comment");
    }
  }

  static void onInstruction(void* user, const XML_Char* target,
                            const XML_Char* data) {
    if (!isAscii(target)) {
      self(user).stop("a malformed processing instruction");
    } else if (std::string_view(data).find('<') != std::string_view::npos) {
      self(user).stop("a \"<\" inside a processing instruction");
    }
  }

  static void onDocumentType(void* user, const XML_Char*,
                             const XML_Char* system, const XML_Char* public_,
                             int internalSubset) {
    const auto holdsLess = [](const XML_Char* id) {
      return id != nullptr &&
             std::string_view(id).find('<') != std::string_view::npos;
    };
    if (internalSubset) {
      self(user).stop("a document type with an internal subset");
    } else if (holdsLess(system) || holdsLess(public_)) {
      self(user).stop("a \"<\" inside the document type");
    }
  }

  // Under a document type with an external subset expat passes over
  // references it cannot resolve; libplist would not.
  static void onSkippedEntity(void* user, const XML_Char*, int) {
    self(user).stop("an unknown reference");
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    bool plain = isAscii(name);
    for (const XML_Char** a = attributes; plain && *a; a += 2) {
      plain = isAscii(*a);
    }
    // The tag as written, its closing ">" or "/>" aside: past its name only
    // attribute values can hold these.
    std::string_view tag =
        std::string_view(characters_)
            .substr(xmlOffset(parser_),
                    static_cast<std::size_t>(XML_GetCurrentByteCount(parser_)));
    tag.remove_suffix(tag.ends_with("/>") ? 2 : 1);
    if (!plain || tag.find_first_of(">/&") != std::string_view::npos) {
      return stop("a malformed tag");
    }
    seenElement_ = true;
    ++outline_.elements;
    if (!charge(expansion_, kPropertyListValueCost)) return stop(kTooLarge);
    if (++open_ > kMaxXmlDepth) return stop("nested too deeply");
    outline_.depth = std::max(outline_.depth, open_);
  }

  void addText(std::size_t bytes) {
    outline_.textBytes += bytes;
    if (!charge(expansion_, bytes)) stop(kTooLarge);
  }

  // The message for where expat stopped.
  std::string whatStopped() const {
    if (!error_.empty()) return error_;
    const XML_Error code = XML_GetErrorCode(parser_);
    switch (code) {
      case XML_ERROR_NO_ELEMENTS:
        if (open_ > 0) return "an element that is not closed";
        return unterminatedDocumentType() ? "an unterminated document type"
                                          : "no element";
      case XML_ERROR_TAG_MISMATCH:
        return "an end tag that does not match";
      case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return "an unterminated CDATA section";
      case XML_ERROR_UNDEFINED_ENTITY:
        return "an unknown reference";
      case XML_ERROR_BAD_CHAR_REF:
        return "a reference to a character XML does not allow";
      default:
        return whatStopped(code, xmlPlaceOf(characters_, xmlOffset(parser_)));
    }
  }

  std::string whatStopped(XML_Error code, XmlPlace place) const {
    const std::string_view xml = characters_;
    if (open_ == 0 && xmlTextBefore(xml, place.start)) {
      return "text outside the top element";
    }
    switch (place.markup) {
      case XmlMarkup::kReference:
        return xml.substr(place.start, 12).find(';') == std::string_view::npos
                   ? "a malformed reference"
                   : "an unknown reference";
      case XmlMarkup::kComment:
        return "a malformed comment";
      case XmlMarkup::kCdata:
        return seenElement_ ? "an unterminated CDATA section"
                            : "CDATA outside the top element";
      case XmlMarkup::kInstruction:
        return code == XML_ERROR_UNCLOSED_TOKEN
                   ? "an unterminated processing instruction"
                   : "a malformed processing instruction";
      case XmlMarkup::kDocumentType: {
        if (seenElement_) return "a misplaced document type";
        const std::size_t close = xml.find('>', place.start);
        const std::string_view declaration = xml.substr(
            place.start + 1,
            close == std::string_view::npos ? close : close - place.start - 1);
        if (declaration.find('<') != std::string_view::npos) {
          return "a \"<\" inside the document type";
        }
        return unterminatedDocumentType() ? "an unterminated document type"
                                          : "a malformed document type";
      }
      case XmlMarkup::kDeclaration:
        return "markup of an unknown kind";
      case XmlMarkup::kEndTag:
        return open_ == 0 ? "an end tag that does not match"
                          : "a malformed end tag";
      case XmlMarkup::kStartTag:
        if (seenElement_ && open_ == 0) return "a second top element";
        if (code == XML_ERROR_UNCLOSED_TOKEN &&
            !xmlQuoteLeftOpen(xml, place.start)) {
          return "an unterminated tag";
        }
        return "a malformed tag";
      case XmlMarkup::kNoTag:
        return "a malformed tag";
      case XmlMarkup::kText:
        break;
    }
    if (open_ == 0) return "text outside the top element";
    return XML_ErrorString(code);
  }

  // Whether the text ends inside "<!DOCTYPE" before its ">".
  bool unterminatedDocumentType() const {
    const std::string_view xml = characters_;
    const std::size_t start = xml.rfind("<!DOCTYPE");
    return start != std::string_view::npos &&
           xml.find('>', start) == std::string_view::npos;
  }

  const std::string characters_;  // the bytes as expat reads them
  XML_Parser parser_ = nullptr;
  int open_ = 0;  // elements open
  bool seenElement_ = false;
  std::size_t expansion_ = 0;  // see kMaxPropertyListExpansion
  XmlOutline outline_;
  std::string error_;  // why a handler stopped the parser
};

}  // namespace

Result<json> parseBinaryPropertyList(std::string_view bytes) {
  return BinaryReader(bytes).read();
}

Result<XmlOutline> outlineXmlPropertyList(std::string_view bytes) {
  // A raw NUL would reach an assertion of libplist's inside a key.
  if (bytes.find('\0') != std::string_view::npos) return Error{"a NUL byte"};
  return XmlOutliner(bytes).outline();
}

Result<json> parseXmlPropertyList(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Error{"too large"};
  }
  // libplist accepts a list whose closing tags were cut off; a table that
  // lost its end may have lost entries too, so it is refused.
  const std::size_t last = bytes.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos ||
      !bytes.substr(0, last + 1).ends_with("</plist>")) {
    return Error{"a truncated XML property list"};
  }
  Result<XmlOutline> outline = outlineXmlPropertyList(bytes);
  if (!outline.ok()) return outline.error();
  plist_t raw = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistDeleter> root(raw);
  if (raw == nullptr) return Error{"not a well-formed XML property list"};
  std::optional<json> converted = toJson(raw, 1);
  if (!converted) return Error{"nested too deeply"};
  return std::move(*converted);
}

}  // namespace pelmot::platform
