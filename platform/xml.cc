#include "platform/xml.h"

#include <algorithm>
#include <climits>

#include "platform/utf8.h"

namespace pelmot::platform {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// expat copies what it is given into a buffer of its own, and reads a
// token cut by the end of a piece again from its start when the next one
// comes. So the document goes in pieces that double from a small one: a
// parser that stops early (as the page-source reader's do at an attribute
// given twice) has copied little more than it read, and a token as large
// as the document is read again only a few times. The largest piece is
// the most expat takes in one call (its lengths are ints).
constexpr std::size_t kFirstPiece = std::size_t{4} << 10;
constexpr std::size_t kLargestPiece = std::size_t{1} << 30;
static_assert(kLargestPiece <= INT_MAX);

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Names as a message needs them: ASCII letters, digits and "_:-.", or any
// byte of a multi-byte sequence (expat has judged them already).
bool isNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || u >= 0x80;
}

bool isNameCharacter(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

XmlParser makeXmlParser(void* user) {
  // "UTF-8" overrides any encoding the document declares: the readers take
  // what serializers write, which is UTF-8 whatever they say.
  XmlParser parser(XML_ParserCreate("UTF-8"));
  if (parser) XML_SetUserData(parser.get(), user);
  return parser;
}

bool feedXml(XML_Parser parser, std::string_view bytes, bool last) {
  std::size_t piece = kFirstPiece;
  do {
    const std::size_t size = std::min(bytes.size(), piece);
    piece = std::min(piece * 2, kLargestPiece);
    const bool final = last && size == bytes.size();
    if (XML_Parse(parser, bytes.data(), static_cast<int>(size),
                  final ? 1 : 0) != XML_STATUS_OK) {
      return false;
    }
    bytes.remove_prefix(size);
  } while (!bytes.empty());
  return true;
}

std::size_t xmlOffset(XML_Parser parser) {
  const XML_Index index = XML_GetCurrentByteIndex(parser);
  return index < 0 ? 0 : static_cast<std::size_t>(index);
}

bool allowedInXml(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string xmlCharacters(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) {
      if (allowedInXml(c)) {
        out += static_cast<char>(c);
      } else {
        out += kReplacement;
      }
      ++at;
      continue;
    }
    const Utf8Step step = decodeUtf8At(bytes, at);
    if (step.valid && allowedInXml(step.code)) {
      out.append(bytes.substr(at, step.length));
    } else {
      out += kReplacement;
    }
    at += step.length;
  }
  return out;
}

std::size_t XmlLines::lineAt(std::size_t at) {
  const std::size_t end = std::min(at, text_.size());
  if (end < counted_) {
    counted_ = 0;
    lines_ = 1;
  }
  lines_ += static_cast<std::size_t>(
      std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_),
                 text_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  counted_ = end;
  return lines_;
}

XmlPlace xmlPlaceOf(std::string_view xml, std::size_t at) {
  at = std::min(at, xml.size());
  std::size_t start = xml.rfind('<', at);
  // A "<" that expat stops at inside a tag not yet closed stands in one of
  // its attribute values: the place is that tag.
  if (start == at && at > 0) {
    const std::size_t before = xml.rfind('<', at - 1);
    if (before != npos && xml.substr(before, at - before).find('>') == npos) {
      start = before;
    }
  }
  // A reference that expat found wrong: an "&" after the last "<" with no
  // ";" before `at`.
  const std::size_t amp = xml.rfind('&', at);
  if (amp != npos && (start == npos || amp > start) &&
      xml.substr(amp, at - amp).find(';') == npos) {
    return {XmlMarkup::kReference, amp};
  }
  // A ">" between the last "<" and `at` has closed that markup.
  if (start == npos || xml.substr(start, at - start).find('>') != npos) {
    return {XmlMarkup::kText, at};
  }
  const std::string_view rest = xml.substr(start);
  const auto is = [&](XmlMarkup markup) { return XmlPlace{markup, start}; };
  if (rest.starts_with("<!--")) return is(XmlMarkup::kComment);
  if (rest.starts_with("<![CDATA[")) return is(XmlMarkup::kCdata);
  if (rest.starts_with("<?")) return is(XmlMarkup::kInstruction);
  if (rest.starts_with("<!DOCTYPE")) return is(XmlMarkup::kDocumentType);
  if (rest.starts_with("<!")) return is(XmlMarkup::kDeclaration);
  if (rest.starts_with("</")) return is(XmlMarkup::kEndTag);
  if (rest.size() > 1 && isNameStart(rest[1])) return is(XmlMarkup::kStartTag);
  return is(XmlMarkup::kNoTag);
}

bool xmlTextBefore(std::string_view xml, std::size_t at) {
  at = std::min(at, xml.size());
  const std::size_t bom = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::size_t close = xml.rfind('>', at);
  const std::size_t from = close == npos ? bom : std::max(bom, close + 1);
  return from < at &&
         xml.substr(from, at - from).find_first_not_of(" \t\r\n") != npos;
}

std::string_view xmlNameAt(std::string_view xml, std::size_t at) {
  if (at >= xml.size() || !isNameStart(xml[at])) return {};
  std::size_t end = at + 1;
  while (end < xml.size() && isNameCharacter(xml[end])) ++end;
  return xml.substr(at, end - at);
}

bool xmlQuoteLeftOpen(std::string_view xml, std::size_t start) {
  char quote = 0;
  for (std::size_t i = start; i < xml.size(); ++i) {
    const char c = xml[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return false;
    }
  }
  return quote != 0;
}

}  // namespace pelmot::platform
