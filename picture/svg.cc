/*
 * Builds an SVG document as one growing string. A stack of open tag names drives both the
 * indentation and the closing tags: the constructor pushes the root, begin and end push and pop,
 * and finish closes what is left. Attribute values and text content go through the escaper, but
 * tag and attribute names are written as given and must already be valid XML names.
 */
#include "picture/svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/utf8.h"

namespace pelmot::picture {

namespace {

bool allowedInXml(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

std::string escapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // The loop moves on by the decoded length, so it needs a length of at least 1 for invalid
    // bytes too.
    const platform::Utf8Step step = platform::decodeUtf8At(text, at);
    const char32_t c = step.valid && allowedInXml(step.code)
                           ? step.code
                           : platform::kReplacementCharacter;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // A kept character is copied as its source bytes. Validity is tested as well, because an
        // invalid step whose code already was U+FFFD would compare equal and let the bad bytes
        // through.
        if (c == step.code && step.valid) {
          out.append(text.substr(at, step.length));
        } else {
          platform::appendUtf8(out, c);
        }
    }
    at += step.length;
  }
  return out;
}

std::string svgNumber(double value) {
  // The comparison with 0 also catches negative zero, which to_chars would write as "-0".
  if (!std::isfinite(value) || value == 0) return "0";
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string svgPosition(double value) {
  // For example 12.3456 becomes 1234.56, rounds to 1235 and is written as "12.35"; -0.001 rounds
  // to negative zero and is written as "0".
  return svgNumber(std::round(value * 100) / 100);
}

SvgWriter::SvgWriter(platform::Rect view, std::string_view styleSheet) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  openTag("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                  {"version", "1.1"},
                  {"width", svgNumber(view.width)},
                  {"height", svgNumber(view.height)},
                  {"viewBox", svgNumber(view.x) + " " + svgNumber(view.y) +
                                  " " + svgNumber(view.width) + " " +
                                  svgNumber(view.height)}});
  out_ += ">\n";
  open_.emplace_back("svg");
  if (!styleSheet.empty())
    withText("style", {{"type", "text/css"}}, styleSheet);
}

void SvgWriter::indent() { out_.append(open_.size() * 2, ' '); }

void SvgWriter::openTag(std::string_view tag, const Attributes& attributes) {
  out_ += '<';
  out_ += tag;
  for (const auto& [name, value] : attributes) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += escapeXml(value);
    out_ += '"';
  }
}

void SvgWriter::begin(std::string_view tag, const Attributes& attributes) {
  indent();
  openTag(tag, attributes);
  out_ += ">\n";
  open_.emplace_back(tag);
}

void SvgWriter::end() {
  if (open_.empty()) return;
  const std::string tag = std::move(open_.back());
  // Popped before indenting, so that the closing tag lines up with its opening tag, which was
  // indented before its own push.
  open_.pop_back();
  indent();
  out_ += "</" + tag + ">\n";
}

void SvgWriter::empty(std::string_view tag, const Attributes& attributes) {
  indent();
  openTag(tag, attributes);
  out_ += "/>\n";
}

void SvgWriter::withText(std::string_view tag, const Attributes& attributes,
                         std::string_view content) {
  indent();
  openTag(tag, attributes);
  out_ += '>';
  out_ += escapeXml(content);
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

void SvgWriter::rect(const platform::Rect& frame, std::string_view cls,
                     const Attributes& more) {
  // Negative sizes become 0, since SVG does not allow them on a rectangle. Names in `more` must
  // not repeat those set here: an attribute given twice makes the XML malformed.
  Attributes attributes{{"x", svgNumber(frame.x)},
                        {"y", svgNumber(frame.y)},
                        {"width", svgNumber(std::max(frame.width, 0.0))},
                        {"height", svgNumber(std::max(frame.height, 0.0))}};
  if (!cls.empty()) attributes.emplace_back("class", std::string(cls));
  attributes.insert(attributes.end(), more.begin(), more.end());
  empty("rect", attributes);
}

std::string SvgWriter::freshId(std::string_view prefix) {
  // One counter serves all prefixes: "screen" and then "page" give "screen1" and "page2".
  return std::string(prefix) + std::to_string(++ids_);
}

std::string SvgWriter::finish() {
  while (!open_.empty()) end();
  // Moves the text out instead of copying it, so this must be the last call on a writer.
  return std::move(out_);
}

}  // namespace pelmot::picture
