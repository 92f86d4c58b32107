// The page-source reader is written by hand: the project's dependencies
// hold no XML library, and the form needs little of XML. It reads what
// the serializers that write captures produce (UTF-8, the five predefined
// entities, character references, comments, an XML declaration, a
// document type without internal subset) and refuses what would leave the
// tree in doubt: a tag that is not closed, an end tag that closes another
// element, a second top element, markup cut off. It is lenient where the
// tree is not in doubt: an "&" that starts no reference stands for itself,
// and a character reference to a code point XML does not allow becomes
// U+FFFD, so that a label no serializer should have written still imports.
// What it reads other than as written (a reference to an entity XML does
// not define, an attribute given twice) is said in the document's
// warnings.

#include "platform/sim/page_source.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "platform/utf8.h"

namespace pelmot::platform::sim {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// An element with more attributes than this finds a repeated name through
// a set of its names rather than by looking at each earlier one, so that
// reading one element stays linear in its attributes.
constexpr std::size_t kAttributesScanned = 8;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are ASCII letters, digits and "_:-.", or any byte of a multi-byte
// UTF-8 sequence (XML allows most of Unicode in names).
bool isNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || u >= 0x80;
}

bool isNameCharacter(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The code point of a character reference's body ("#65", "#x41"), or
// absent when the body is not one.
std::optional<std::uint32_t> characterReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t code = 0;
  for (char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    code = code * (hex ? 16 : 10) + digit;  // 8 digits cannot overflow
  }
  return code;
}

// Code points XML 1.0 allows in a document.
bool allowedInXml(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// An "&name;" reference in `raw` from `at`: the length of the name, or 0
// when none follows.
std::size_t entityNameLength(std::string_view raw, std::size_t at) {
  std::size_t end = at + 1;
  if (end >= raw.size() || !isNameStart(raw[end])) return 0;
  while (end < raw.size() && isNameCharacter(raw[end])) ++end;
  return end < raw.size() && raw[end] == ';' ? end - at - 1 : 0;
}

// An attribute value as the document means it: references decoded, and
// white space characters written as such turned into spaces (a line break
// inside a value is written "&#10;"). A reference to an entity XML does not
// define is kept as written and appended to `unknown`.
std::string decodedValue(std::string_view raw,
                         std::vector<std::string>& unknown) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\n' || c == '\t') {
      out += ' ';
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    const std::size_t semicolon = raw.substr(i, 12).find(';');
    const std::string_view body = semicolon == npos
                                      ? std::string_view()
                                      : raw.substr(i + 1, semicolon - 1);
    const char* named = body == "lt"     ? "<"
                        : body == "gt"   ? ">"
                        : body == "amp"  ? "&"
                        : body == "quot" ? "\""
                        : body == "apos" ? "'"
                                         : nullptr;
    if (named) {
      out += named;
    } else if (auto code = characterReference(body)) {
      appendUtf8(
          out, allowedInXml(*code) ? static_cast<char32_t>(*code) : U'\uFFFD');
    } else {
      // Not a reference the reader knows: the "&" stands for itself.
      if (const std::size_t length = entityNameLength(raw, i)) {
        unknown.emplace_back(raw.substr(i, length + 2));
      }
      out += c;
      continue;
    }
    i += semicolon;
  }
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view xml) : xml_(xml) {}

  Result<PageSource> read() {
    if (xml_.size() > kMaxPageSourceBytes) {
      return Error{"larger than " + std::to_string(kMaxPageSourceBytes >> 20) +
                   " MiB, the most a page source may hold"};
    }
    if (xml_.starts_with("\xEF\xBB\xBF")) {
      at_ = 3;
    } else if (xml_.starts_with("\xFF\xFE") || xml_.starts_with("\xFE\xFF")) {
      return Error{"UTF-16 text; the page source is read as UTF-8"};
    }
    while (at_ < xml_.size()) {
      if (!step())
        return Error{"line " + std::to_string(lineAt(where_)) + ": " + error_};
    }
    if (!open_.empty()) {
      const SourceElement& last = *open_.back();
      return Error{"the text ends inside <" + last.name + "> of line " +
                   std::to_string(last.line)};
    }
    if (!seenTop_) return Error{"no element"};
    PageSource source{std::move(top_), {}};
    if (unknownEntity_.count > 0) {
      source.warnings.push_back("line " + std::to_string(unknownEntity_.line) +
                                ": the entity " + unknownEntity_.what +
                                " is none XML defines; kept as written" +
                                more(unknownEntity_, "such references"));
    }
    if (repeated_.count > 0) {
      source.warnings.push_back(
          "line " + std::to_string(repeated_.line) + ": " + repeated_.what +
          "; its first value kept" + more(repeated_, "such attributes"));
    }
    return source;
  }

 private:
  // Lines are counted on from the last place asked about, which moves
  // forward as the reader does.
  std::size_t lineAt(std::size_t at) {
    const std::size_t end = std::min(at, xml_.size());
    if (end < counted_) {
      counted_ = 0;
      lines_ = 1;
    }
    lines_ += static_cast<std::size_t>(
        std::count(xml_.begin() + static_cast<std::ptrdiff_t>(counted_),
                   xml_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    counted_ = end;
    return lines_;
  }

  // Something read other than as written: where it first occurs, what it
  // was there, and how often it occurs in all.
  struct Seen {
    std::size_t line = 0;
    std::string what;
    std::size_t count = 0;
  };

  static std::string more(const Seen& seen, const std::string& what) {
    return seen.count == 1 ? ""
                           : " (and " + std::to_string(seen.count - 1) +
                                 " more " + what + ")";
  }

  // Names in messages are cut short, as a document may hold anything.
  static std::string shortName(std::string_view name) {
    if (name.size() <= 60) return std::string(name);
    // Made piece by piece: GCC 12 warns falsely (-Warray-bounds) about a
    // substring and a literal joined.
    std::string cut;
    cut.reserve(60);
    cut.append(name.data(), 57);
    cut.append(3, '.');
    return cut;
  }

  void note(Seen& seen, std::size_t at, const std::string& what) {
    if (seen.count++ == 0) {
      seen.line = lineAt(at);
      seen.what = what;
    }
  }

  bool fail(std::size_t where, std::string message) {
    where_ = where;
    error_ = std::move(message);
    return false;
  }

  bool next(std::string_view text) const {
    return xml_.substr(at_).starts_with(text);
  }

  std::string_view name() {
    const std::size_t start = at_;
    if (at_ < xml_.size() && isNameStart(xml_[at_])) {
      ++at_;
      while (at_ < xml_.size() && isNameCharacter(xml_[at_])) ++at_;
    }
    return xml_.substr(start, at_ - start);
  }

  void skipSpace() {
    while (at_ < xml_.size() && isSpace(xml_[at_])) ++at_;
  }

  // Moves past `close`, which must follow; false (with `what` named) when
  // the text ends first.
  bool skipPast(std::string_view close, const char* what) {
    const std::size_t end = xml_.find(close, at_);
    if (end == npos) return fail(at_, std::string("an unterminated ") + what);
    at_ = end + close.size();
    return true;
  }

  bool step() {
    if (xml_[at_] != '<') return text();
    if (next("<!--")) return skipPast("-->", "comment");
    if (next("<![CDATA[")) {
      if (open_.empty()) return fail(at_, "CDATA outside the top element");
      return skipPast("]]>", "CDATA section");
    }
    if (next("<?")) return skipPast("?>", "processing instruction");
    if (next("<!DOCTYPE")) return doctype();
    if (next("<!")) return fail(at_, "markup of an unknown kind");
    if (next("</")) return endTag();
    return startTag();
  }

  bool text() {
    std::size_t end = xml_.find('<', at_);
    if (end == npos) end = xml_.size();
    if (open_.empty()) {
      const std::string_view run = xml_.substr(at_, end - at_);
      const std::size_t ink = run.find_first_not_of(" \t\r\n");
      if (ink != npos) return fail(at_ + ink, "text outside the top element");
    }
    at_ = end;
    return true;
  }

  bool doctype() {
    if (seenTop_) return fail(at_, "a document type after the top element");
    char quote = 0;
    for (std::size_t i = at_ + 9; i < xml_.size(); ++i) {
      const char c = xml_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        // Declarations there could define entities the reader cannot know.
        return fail(i, "a document type with declarations");
      } else if (c == '>') {
        at_ = i + 1;
        return true;
      }
    }
    return fail(at_, "an unterminated document type");
  }

  bool startTag() {
    const std::size_t start = at_;
    ++at_;
    const std::string_view tag = name();
    if (tag.empty()) return fail(start, "a \"<\" that starts no tag");
    if (open_.empty() && seenTop_) return fail(start, "a second top element");
    if (open_.size() >= kMaxPageSourceDepth) {
      return fail(start, "elements nest deeper than " +
                             std::to_string(kMaxPageSourceDepth) + " levels");
    }
    SourceElement element;
    element.name = std::string(tag);
    element.line = lineAt(start);
    names_.clear();
    if (!nameSet_.empty()) nameSet_ = {};
    for (;;) {
      const std::size_t before = at_;
      skipSpace();
      if (at_ >= xml_.size()) {
        return fail(start, "<" + element.name + "> is cut off");
      }
      if (xml_[at_] == '>') {
        ++at_;
        return place(std::move(element), true);
      }
      if (next("/>")) {
        at_ += 2;
        return place(std::move(element), false);
      }
      if (at_ == before || !attribute(element)) {
        return fail(at_, "a malformed attribute in <" + element.name + ">");
      }
    }
  }

  bool attribute(SourceElement& element) {
    const std::string_view key = name();
    if (key.empty()) return false;
    skipSpace();
    if (at_ >= xml_.size() || xml_[at_] != '=') return false;
    ++at_;
    skipSpace();
    if (at_ >= xml_.size() || (xml_[at_] != '"' && xml_[at_] != '\'')) {
      return false;
    }
    const char quote = xml_[at_++];
    const std::size_t end = xml_.find(quote, at_);
    if (end == npos) return false;
    const std::string_view raw = xml_.substr(at_, end - at_);
    const std::size_t start = at_;
    at_ = end + 1;
    std::vector<std::string> unknown;
    std::string value = decodedValue(raw, unknown);
    for (const std::string& entity : unknown) {
      note(unknownEntity_, start, shortName(entity));
    }
    if (repeats(key)) {
      note(repeated_, start,
           "the attribute \"" + shortName(key) + "\" is given twice in <" +
               shortName(element.name) + ">");
    } else {
      element.attributes.emplace_back(std::string(key), std::move(value));
    }
    return true;
  }

  // Whether the element being read has an attribute `key` (a view of the
  // document) already; else `key` is noted as one of its names.
  bool repeats(std::string_view key) {
    if (names_.size() < kAttributesScanned) {
      if (std::find(names_.begin(), names_.end(), key) != names_.end()) {
        return true;
      }
      names_.push_back(key);
      return false;
    }
    if (nameSet_.empty()) nameSet_.insert(names_.begin(), names_.end());
    return !nameSet_.insert(key).second;
  }

  bool place(SourceElement element, bool opens) {
    SourceElement* placed = nullptr;
    if (open_.empty()) {
      seenTop_ = true;
      top_ = std::move(element);
      placed = &top_;
    } else {
      // Only the last child of each open element is open, so appending
      // here never moves an element the stack points to.
      auto& siblings = open_.back()->children;
      siblings.push_back(std::move(element));
      placed = &siblings.back();
    }
    if (opens) open_.push_back(placed);
    return true;
  }

  bool endTag() {
    const std::size_t start = at_;
    at_ += 2;
    const std::string_view tag = name();
    skipSpace();
    if (tag.empty() || at_ >= xml_.size() || xml_[at_] != '>') {
      return fail(start, "a malformed end tag");
    }
    ++at_;
    if (open_.empty()) {
      return fail(start, "</" + std::string(tag) + "> closes no element");
    }
    if (open_.back()->name != tag) {
      return fail(start, "<" + open_.back()->name + "> of line " +
                             std::to_string(open_.back()->line) +
                             " is closed by </" + std::string(tag) + ">");
    }
    open_.pop_back();
    return true;
  }

  std::string_view xml_;
  std::size_t at_ = 0;
  SourceElement top_;
  bool seenTop_ = false;
  std::vector<SourceElement*> open_;  // the open elements, outermost first
  std::size_t where_ = 0;
  std::string error_;
  std::size_t counted_ = 0;  // lines_ counts the line breaks before here
  std::size_t lines_ = 1;
  Seen unknownEntity_;  // references to entities XML does not define
  Seen repeated_;       // attributes given twice in one element
  // The attribute names of the element being read, as views of the
  // document: the first few in a list, and all of them in a set once there
  // are more.
  std::vector<std::string_view> names_;
  std::unordered_set<std::string_view> nameSet_;
};

}  // namespace

const std::string* SourceElement::attribute(std::string_view key) const {
  for (const auto& [attributeName, value] : attributes) {
    if (attributeName == key) return &value;
  }
  return nullptr;
}

Result<PageSource> readPageSource(std::string_view xml) {
  return Reader(xml).read();
}

}  // namespace pelmot::platform::sim
