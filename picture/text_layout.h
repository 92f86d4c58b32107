#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "picture/svg.h"
#include "platform/geometry.h"

// Fitting labels into boxes. SVG has no text wrapping and a picture cannot
// measure its own fonts, so widths are estimated from the advance widths of
// a wide sans-serif face (narrower faces then fit too); what still does not
// fit is cut with "…", and callers put the whole text in a tooltip.
namespace pelmot::picture {

// The estimated width of one line of text at `fontSize`.
double textWidth(std::string_view text, double fontSize);

// True when the first character with a strong direction is right-to-left.
bool isRightToLeft(std::string_view text);

// The text on one line: every run of white space and control characters
// becomes one space, and the ends are trimmed.
std::string singleLine(std::string_view text);

// Greedy line breaking at spaces, at most `maxLines` lines of at most
// `width`. A word wider than a whole line is broken between characters when
// `breakWords` is set; otherwise it counts as not fitting. When the text
// does not fit, the last line ends in "…" and `cut` is true.
struct Lines {
  std::vector<std::string> lines;
  bool cut = false;
};
Lines breakLines(std::string_view text, double width, double fontSize,
                 std::size_t maxLines, bool breakWords = true);

enum class Align { kStart, kMiddle };

struct TextStyle {
  std::string cls;         // class of the <text> element
  double fontSize = 13;    // tried first
  double minFontSize = 9;  // smallest size tried before cutting
  Align align = Align::kMiddle;
  double padding = 4;        // kept free inside the box on every side
  std::size_t maxLines = 0;  // 0: as many as the box height holds (at least 1)
  bool top = false;          // first line at the top instead of centred
};

// Writes `text` inside `box` as one <text> with one <tspan> per line,
// shrinking the font down to the style's minimum before breaking a word,
// and breaking words before cutting. Gives the
// height the lines take. Nothing is written for empty text.
double writeText(SvgWriter& svg, const platform::Rect& box,
                 std::string_view text, const TextStyle& style);

// A field holding text: its label small at the top of `box` as a caption,
// and `value` in `style` in what is left below it.
void writeCaptionedValue(SvgWriter& svg, const platform::Rect& box,
                         std::string_view label, std::string_view value,
                         const TextStyle& style);

}  // namespace pelmot::picture
