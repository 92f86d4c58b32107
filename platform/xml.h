#pragma once

#include <expat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

// What the project's two readers of XML share (the check in front of
// libplist in property_list.cc, the page-source reader of the simulated
// device): expat parsers set up one way, the characters XML allows, lines,
// and the kind of markup where expat stopped, for messages that name it.
// Pure; safe from any thread (each parser belongs to one caller).
namespace pelmot::platform {

struct XmlParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using XmlParser =
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, XmlParserDeleter>;

// A parser that takes the bytes as UTF-8 whatever the document declares,
// and that neither loads external entities nor reads parameter entities
// (no handler is set for them, and none may be). `user` is handed to every
// handler. Null only when memory runs out.
XmlParser makeXmlParser(void* user);

// Feeds `bytes` to `parser`, in pieces that grow, so that what a parser
// that stops early has copied stays near what it read; `last` ends the
// document. False once expat has stopped, on an error or by
// XML_StopParser.
bool feedXml(XML_Parser parser, std::string_view bytes, bool last);

// Where expat is in what it was fed, from 0 (0 before it has begun).
std::size_t xmlOffset(XML_Parser parser);

// Code points XML 1.0 allows in a document.
bool allowedInXml(char32_t c);

// `bytes` with each sequence that is not UTF-8, and each character XML does
// not allow (control characters, U+FFFE, U+FFFF), replaced by U+FFFD, so
// that expat can read what a lenient serializer wrote. Line breaks stay.
std::string xmlCharacters(std::string_view bytes);

// The 1-based line of a byte, counted at LF. Counts on from the last place
// asked about, so that asking in document order reads the text once.
class XmlLines {
 public:
  explicit XmlLines(std::string_view text) : text_(text) {}
  std::size_t lineAt(std::size_t at);

 private:
  std::string_view text_;
  std::size_t counted_ = 0;  // lines_ counts the line breaks before here
  std::size_t lines_ = 1;
};

// The construct that holds the byte at `at`, judged by the last "<" at or
// before it (or by an "&" after that "<" and not ended before `at`): what a
// message names when expat stops there.
enum class XmlMarkup {
  kText,          // outside any markup
  kReference,     // &
  kComment,       // <!--
  kCdata,         // <![CDATA[
  kInstruction,   // <?
  kDocumentType,  // <!DOCTYPE
  kDeclaration,   // any other <!
  kEndTag,        // </
  kStartTag,      // < and a name
  kNoTag,         // < and anything else
};
struct XmlPlace {
  XmlMarkup markup = XmlMarkup::kText;
  std::size_t start = 0;  // where the markup starts
};
XmlPlace xmlPlaceOf(std::string_view xml, std::size_t at);

// Whether anything but white space lies between the end of the last
// markup before `at` (or the document's start) and `at`: where expat stops
// at the "<" after text outside the top element.
bool xmlTextBefore(std::string_view xml, std::size_t at);

// The name that follows `at` (an element's after "<" or "</"), possibly
// empty.
std::string_view xmlNameAt(std::string_view xml, std::size_t at);

// Whether the tag that starts at `start` runs to the end of `xml` inside a
// quoted value.
bool xmlQuoteLeftOpen(std::string_view xml, std::size_t start);

}  // namespace pelmot::platform
