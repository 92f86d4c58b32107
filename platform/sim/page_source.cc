// The page-source reader stands on expat. What serializers write is
// well-formed XML nearly always; where it is not, what the tree does not
// depend on is taken as meant rather than refused, before expat reads it:
// an "&" that starts no reference stands for itself, a reference to an
// entity XML does not define is kept as written, bytes that are not UTF-8
// and characters XML does not allow (written as such or as character
// references) become U+FFFD, and an attribute given twice keeps its first
// value. What the import keeps other than as written is said in the
// document's warnings. Refused is what would leave the tree in doubt: a tag
// that is not closed, an end tag that closes another element, a second top
// element, markup cut off, and a document type with declarations, which
// could define entities: it is refused as it starts, before any is read, so
// that none can expand. Text, comments and instructions are read past.

#include "platform/sim/page_source.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/xml.h"

namespace pelmot::platform::sim {
namespace {

constexpr std::size_t npos = std::string_view::npos;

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

// An "&name;" reference in `raw` from `at`: the length of the name, or 0
// when none follows.
std::size_t entityNameLength(std::string_view raw, std::size_t at) {
  const std::size_t length = xmlNameAt(raw, at + 1).size();
  const std::size_t end = at + 1 + length;
  return length > 0 && end < raw.size() && raw[end] == ';' ? length : 0;
}

// ---- Before expat ----------------------------------------------------------

// A reference to an entity XML does not define: where it lies in the text
// expat reads, and as written.
struct UnknownReference {
  std::size_t at = 0;
  std::string written;
};

struct Prepared {
  std::string text;  // what expat reads
  std::vector<UnknownReference> unknown;
};

bool predefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "quot" ||
         name == "apos";
}

// The document as expat can read it and as the import means it: each "&"
// that starts no reference expat takes is written "&amp;", a character
// reference to a code point XML does not allow "&#xFFFD;". Line breaks
// stay where they are, so lines read in either text are the same.
Prepared prepared(std::string_view xml) {
  const std::string characters = xmlCharacters(xml);
  const std::string_view raw = characters;
  Prepared out;
  out.text.reserve(raw.size());
  std::size_t done = 0;
  for (std::size_t i = raw.find('&'); i != npos; i = raw.find('&', done)) {
    out.text.append(raw.substr(done, i - done));
    const std::size_t semicolon = raw.substr(i, 12).find(';');
    const std::string_view body = semicolon == npos
                                      ? std::string_view()
                                      : raw.substr(i + 1, semicolon - 1);
    const std::optional<std::uint32_t> code = characterReference(body);
    if (predefinedEntity(body) || (code && allowedInXml(*code))) {
      out.text.append(raw.substr(i, semicolon + 1));
      done = i + semicolon + 1;
    } else if (code) {
      out.text += "&#xFFFD;";
      done = i + semicolon + 1;
    } else {
      if (const std::size_t length = entityNameLength(raw, i)) {
        out.unknown.push_back(
            {out.text.size(), std::string(raw.substr(i, length + 2))});
      }
      out.text += "&amp;";
      done = i + 1;
    }
  }
  out.text.append(raw.substr(done));
  return out;
}

// ---- The reader on expat ----------------------------------------------------

// Names in messages are cut short, as a document may hold anything.
std::string shortName(std::string_view name) {
  if (name.size() <= 60) return std::string(name);
  // Made piece by piece: GCC 12 warns falsely (-Warray-bounds) about a
  // substring and a literal joined.
  std::string cut;
  cut.reserve(60);
  cut.append(name.data(), 57);
  cut.append(3, '.');
  return cut;
}

// Something read other than as written: where it first occurs, what it
// was there, and how often it occurs in all.
struct Seen {
  std::size_t line = 0;
  std::string what;
  std::size_t count = 0;

  std::string more(const std::string& kind) const {
    return count == 1
               ? ""
               : " (and " + std::to_string(count - 1) + " more " + kind + ")";
  }
};

class Reader {
 public:
  explicit Reader(Prepared document)
      : text_(std::move(document.text)),
        unknown_(std::move(document.unknown)),
        lines_(text_) {}

  Result<PageSource> read() {
    for (;;) {
      XmlParser parser = makeXmlParser(this);
      if (!parser) return Error{"out of memory"};
      parser_ = parser.get();
      XML_SetElementHandler(parser_, onStart, onEnd);
      XML_SetStartDoctypeDeclHandler(parser_, onDocumentType);
      if (reopen() &&
          feedXml(parser_, std::string_view(text_).substr(from_), true)) {
        break;
      }
      // expat refuses an attribute given twice; the reader keeps the first
      // and reads on from the tag that gave it, in a fresh parser.
      if (XML_GetErrorCode(parser_) != XML_ERROR_DUPLICATE_ATTRIBUTE ||
          !keepFirstAttributes(position())) {
        return Error{whatStopped()};
      }
    }
    PageSource source{std::move(top_), {}};
    if (unknownEntity_.count > 0) {
      source.warnings.push_back("line " + std::to_string(unknownEntity_.line) +
                                ": the entity " + unknownEntity_.what +
                                " is none XML defines; kept as written" +
                                unknownEntity_.more("such references"));
    }
    if (repeated_.count > 0) {
      source.warnings.push_back(
          "line " + std::to_string(repeated_.line) + ": " + repeated_.what +
          "; its first value kept" + repeated_.more("such attributes"));
    }
    return source;
  }

 private:
  static Reader& self(void* user) { return *static_cast<Reader*>(user); }

  // Where expat is, in text_.
  std::size_t position() const {
    return xmlOffset(parser_) - reopened_ + from_;
  }

  // Opens again, unseen, the elements open where a fresh parser starts
  // reading (at from_), so that it takes the rest as their content.
  bool reopen() {
    std::string tags;
    for (const SourceElement* open : open_) tags += "<" + open->name + ">";
    reopened_ = tags.size();
    replaying_ = true;
    const bool fed = feedXml(parser_, tags, false);
    replaying_ = false;
    return fed;
  }

  void note(Seen& seen, std::size_t at, const std::string& what) {
    if (seen.count++ == 0) {
      seen.line = lines_.lineAt(at);
      seen.what = what;
    }
  }

  void stop(std::size_t at, std::string message) {
    where_ = at;
    error_ = std::move(message);
    XML_StopParser(parser_, XML_FALSE);
  }

  static void onStart(void* user, const XML_Char* name,
                      const XML_Char** attributes) {
    Reader& reader = self(user);
    if (!reader.replaying_ && reader.error_.empty()) {
      reader.start(name, attributes);
    }
  }

  static void onEnd(void* user, const XML_Char*) {
    Reader& reader = self(user);
    if (!reader.open_.empty()) reader.open_.pop_back();
  }

  static void onDocumentType(void* user, const XML_Char*, const XML_Char*,
                             const XML_Char*, int internalSubset) {
    Reader& reader = self(user);
    if (internalSubset) {
      reader.stop(reader.position(), "a document type with declarations");
    }
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    const std::size_t at = position();
    if (open_.size() >= kMaxPageSourceDepth) {
      return stop(at, "elements nest deeper than " +
                          std::to_string(kMaxPageSourceDepth) + " levels");
    }
    SourceElement element;
    element.name = name;
    element.line = lines_.lineAt(at);
    noteUnknownReferences(
        at, at + static_cast<std::size_t>(XML_GetCurrentByteCount(parser_)));
    for (const XML_Char** a = attributes; *a; a += 2) {
      element.attributes.emplace_back(a[0], a[1]);
    }
    SourceElement* placed = nullptr;
    if (open_.empty()) {
      top_ = std::move(element);
      placed = &top_;
    } else {
      // Only the last child of each open element is open, so appending
      // here never moves an element the stack points to.
      auto& siblings = open_.back()->children;
      siblings.push_back(std::move(element));
      placed = &siblings.back();
    }
    seenTop_ = true;
    open_.push_back(placed);
  }

  // The references to unknown entities in the tag from `begin` to `end`
  // (those before it lie in text, which is read past).
  void noteUnknownReferences(std::size_t begin, std::size_t end) {
    while (nextUnknown_ < unknown_.size() && unknown_[nextUnknown_].at < end) {
      const UnknownReference& reference = unknown_[nextUnknown_++];
      if (reference.at >= begin) {
        note(unknownEntity_, reference.at, shortName(reference.written));
      }
    }
  }

  bool keepFirstAttributes(std::size_t at);
  std::string whatStopped();
  std::string whatStopped(XML_Error code, std::size_t at);

  std::string text_;
  const std::vector<UnknownReference> unknown_;  // in document order
  std::size_t nextUnknown_ = 0;
  XmlLines lines_;
  XML_Parser parser_ = nullptr;
  std::size_t from_ = 0;      // where in text_ the parser started reading
  std::size_t reopened_ = 0;  // the bytes of tags it was fed before that
  bool replaying_ = false;    // while it is fed those
  SourceElement top_;
  bool seenTop_ = false;
  std::vector<SourceElement*> open_;  // the open elements, outermost first
  std::size_t where_ = 0;             // where a handler stopped the parser
  std::string error_;                 // and why
  Seen unknownEntity_;  // references to entities XML does not define
  Seen repeated_;       // attributes given twice in one element
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blanks out each repeat of an attribute in the tag that holds `at` (where
// expat found one), keeping the first, and has the reading start again at
// the tag. expat has read the whole tag as well-formed, and attribute
// values hold no "<", so the last "<" opens it. False when there is no
// repeat to blank.
bool Reader::keepFirstAttributes(std::size_t at) {
  const std::size_t start = text_.rfind('<', at);
  if (start == npos || start < from_) return false;
  const std::string element = shortName(xmlNameAt(text_, start + 1));
  std::size_t i = start + 1 + xmlNameAt(text_, start + 1).size();
  std::unordered_set<std::string_view> names;
  bool blanked = false;
  for (;;) {
    while (i < text_.size() && isSpace(text_[i])) ++i;
    const std::string_view key = xmlNameAt(text_, i);
    if (key.empty()) break;
    const std::size_t begin = i;
    const std::size_t quote = text_.find_first_of("\"'", i + key.size());
    const std::size_t end =
        quote == npos ? npos : text_.find(text_[quote], quote + 1);
    if (end == npos) return false;
    i = end + 1;
    if (names.insert(key).second) continue;
    note(repeated_, quote + 1,
         "the attribute \"" + shortName(key) + "\" is given twice in <" +
             element + ">");
    // Spaces keep every offset, line breaks every line.
    for (std::size_t j = begin; j <= end; ++j) {
      if (text_[j] != '\n') text_[j] = ' ';
    }
    blanked = true;
  }
  if (blanked) from_ = start;
  return blanked;
}

std::string Reader::whatStopped() {
  if (!error_.empty()) {
    return "line " + std::to_string(lines_.lineAt(where_)) + ": " + error_;
  }
  const XML_Error code = XML_GetErrorCode(parser_);
  if (code == XML_ERROR_NO_ELEMENTS) {
    if (!open_.empty()) {
      return "the text ends inside <" + open_.back()->name + "> of line " +
             std::to_string(open_.back()->line);
    }
    const std::size_t doctype = text_.rfind("<!DOCTYPE");
    if (doctype != npos && text_.find('>', doctype) == npos) {
      return "line " + std::to_string(lines_.lineAt(doctype)) +
             ": an unterminated document type";
    }
    return "no element";
  }
  const std::size_t at = position();
  return "line " + std::to_string(lines_.lineAt(at)) + ": " +
         whatStopped(code, at);
}

std::string Reader::whatStopped(XML_Error code, std::size_t at) {
  const bool unclosed = code == XML_ERROR_UNCLOSED_TOKEN;
  if (code == XML_ERROR_TAG_MISMATCH && !open_.empty()) {
    return "<" + open_.back()->name + "> of line " +
           std::to_string(open_.back()->line) + " is closed by </" +
           std::string(xmlNameAt(text_, at)) + ">";
  }
  if (code == XML_ERROR_UNCLOSED_CDATA_SECTION) {
    return "an unterminated CDATA section";
  }
  const XmlPlace place = xmlPlaceOf(text_, at);
  if (open_.empty() && xmlTextBefore(text_, place.start)) {
    return "text outside the top element";
  }
  const std::string tag(xmlNameAt(text_, place.start + 1));
  switch (place.markup) {
    case XmlMarkup::kComment:
      return unclosed ? "an unterminated comment" : "a malformed comment";
    case XmlMarkup::kCdata:
      return seenTop_ ? "an unterminated CDATA section"
                      : "CDATA outside the top element";
    case XmlMarkup::kInstruction:
      return unclosed ? "an unterminated processing instruction"
                      : "a malformed processing instruction";
    case XmlMarkup::kDocumentType:
      if (seenTop_) return "a document type after the top element";
      return unclosed ? "an unterminated document type"
                      : "a malformed document type";
    case XmlMarkup::kDeclaration:
      return "markup of an unknown kind";
    case XmlMarkup::kEndTag:
      if (!open_.empty()) return "a malformed end tag";
      return "</" + std::string(xmlNameAt(text_, place.start + 2)) +
             "> closes no element";
    case XmlMarkup::kStartTag:
      if (seenTop_ && open_.empty()) return "a second top element";
      if (unclosed && !xmlQuoteLeftOpen(text_, place.start)) {
        return "<" + tag + "> is cut off";
      }
      return "a malformed attribute in <" + tag + ">";
    case XmlMarkup::kNoTag:
      return "a \"<\" that starts no tag";
    case XmlMarkup::kText:
      if (open_.empty()) return "text outside the top element";
      break;
    case XmlMarkup::kReference:
      break;
  }
  return XML_ErrorString(code);
}

}  // namespace

const std::string* SourceElement::attribute(std::string_view key) const {
  for (const auto& [attributeName, value] : attributes) {
    if (attributeName == key) return &value;
  }
  return nullptr;
}

Result<PageSource> readPageSource(std::string_view xml) {
  if (xml.size() > kMaxPageSourceBytes) {
    return Error{"larger than " + std::to_string(kMaxPageSourceBytes >> 20) +
                 " MiB, the most a page source may hold"};
  }
  if (xml.starts_with("\xFF\xFE") || xml.starts_with("\xFE\xFF")) {
    return Error{"UTF-16 text; the page source is read as UTF-8"};
  }
  return Reader(prepared(xml)).read();
}

}  // namespace pelmot::platform::sim
