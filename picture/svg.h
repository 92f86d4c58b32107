#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/geometry.h"

// A writer of plain SVG 1.1 documents: every text and attribute value is
// escaped on the way out, so labels read from a screen or a reply (which may
// hold "<", "&", quotes or control characters) cannot break the document.
// The document refers to nothing outside itself.
namespace pelmot::picture {

// Escapes text for XML content and attribute values alike: "&", "<", ">",
// '"' and "'" become entity references; invalid UTF-8 and characters that
// XML 1.0 does not allow (control characters other than tab, line feed and
// carriage return; U+FFFE and U+FFFF) become U+FFFD.
std::string escapeXml(std::string_view text);

// The shortest text that reads back as the same double ("52", "195.5");
// non-finite values are written as 0, since SVG has no spelling for them.
std::string svgNumber(double value);

// A computed position, to a hundredth of a point: finer is not seen, and
// rounder numbers keep pictures readable and their diffs small.
std::string svgPosition(double value);

using Attributes = std::vector<std::pair<std::string, std::string>>;

class SvgWriter {
 public:
  // A document whose user units are the points of `view`; `styleSheet` is
  // CSS for the document's <style> element (may be empty).
  SvgWriter(platform::Rect view, std::string_view styleSheet);

  // <tag attributes...>, closed by the matching end().
  void begin(std::string_view tag, const Attributes& attributes = {});
  void end();
  // <tag attributes.../>
  void empty(std::string_view tag, const Attributes& attributes);
  // <tag attributes...>content</tag>
  void withText(std::string_view tag, const Attributes& attributes,
                std::string_view content);
  // A rectangle with the given class (and further attributes).
  void rect(const platform::Rect& frame, std::string_view cls,
            const Attributes& more = {});

  // A document-unique id with this prefix ("clip1", "clip2", ...).
  std::string freshId(std::string_view prefix);

  // Closes what is still open and gives the document.
  std::string finish();

 private:
  void openTag(std::string_view tag, const Attributes& attributes);
  void indent();

  std::string out_;
  std::vector<std::string> open_;
  int ids_ = 0;
};

}  // namespace pelmot::picture
