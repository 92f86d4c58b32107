/*
 * Fits text into boxes using estimated widths, as no font is loaded: a table covers ASCII and
 * Unicode properties cover the rest. Drawing first flattens the text to one line, then breaks it
 * at ever smaller font sizes until nothing is lost or the smallest size is reached, and writes one
 * tspan per line. The line breaker fills lines greedily and reports through its `cut` flag when
 * text was dropped, which is what drives the shrinking. A captioned value is two such drawings,
 * the second placed by the height the first returns.
 */
#include "picture/text_layout.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/text.h"
#include "platform/utf8.h"

namespace pelmot::picture {

namespace {

// Advance widths in em of the printable ASCII characters (from the space to
// the tilde) in DejaVu Sans, the sans-serif face of most Linux desktops and
// among the widest in common use.
constexpr std::array<double, 95> kAsciiWidths = {
    0.318, 0.401, 0.46,  0.838, 0.636, 0.95,  0.78,  0.275, 0.39,  0.39,  0.5,
    0.838, 0.318, 0.361, 0.318, 0.337, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636,
    0.636, 0.636, 0.636, 0.636, 0.337, 0.337, 0.838, 0.838, 0.838, 0.531, 1.0,
    0.684, 0.686, 0.698, 0.77,  0.632, 0.575, 0.775, 0.752, 0.295, 0.295, 0.656,
    0.557, 0.863, 0.748, 0.787, 0.603, 0.787, 0.695, 0.635, 0.611, 0.732, 0.684,
    0.989, 0.685, 0.611, 0.685, 0.39,  0.337, 0.39,  0.838, 0.5,   0.5,   0.613,
    0.635, 0.55,  0.635, 0.615, 0.352, 0.635, 0.634, 0.278, 0.278, 0.579, 0.278,
    0.974, 0.634, 0.612, 0.635, 0.635, 0.411, 0.521, 0.392, 0.634, 0.592, 0.818,
    0.592, 0.592, 0.525, 0.636, 0.337, 0.636, 0.838};

constexpr char kEllipsis[] = "\u2026";
constexpr double kLineHeight = 1.25;  // in em

double codePointWidth(char32_t c) {
  // The bounds keep the index within the 95 entries: the space gives 0, "A" (0x41) gives 33 and so
  // 0.684, the tilde gives 94.
  if (c >= 0x20 && c < 0x7F) return kAsciiWidths[c - 0x20];
  if (c == 0x2026) return 1.0;  // the ellipsis that ends cut lines
  const auto code = static_cast<utf8proc_int32_t>(c);
  const utf8proc_category_t category = utf8proc_category(code);
  // Nonspacing and enclosing marks and format characters such as the zero width joiner take no
  // room of their own.
  if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME ||
      category == UTF8PROC_CATEGORY_CF) {
    return 0;
  }
  // Wide characters (East Asian scripts, most emoji) take a whole em, and
  // emoji drawn from a colour face somewhat more.
  if (utf8proc_charwidth(code) >= 2) return c >= 0x1F000 ? 1.2 : 1.0;
  return 0.65;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::size_t stop =
        space == std::string_view::npos ? text.size() : space;
    // Runs of spaces give no empty words. Only U+0020 separates, so other white space has to be
    // turned into spaces beforehand, as singleLine does.
    if (stop > at) out.emplace_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return out;
}

// The longest run of whole characters from the start of `text` that fits
// `width` (with `suffix` after it); at least one character.
std::size_t fittingPrefix(std::string_view text, double width, double fontSize,
                          std::string_view suffix = "") {
  const auto bounds = platform::characterBoundaries(text);
  const double tail = textWidth(suffix, fontSize);
  // Starts with the first character even if that is too wide, so that a caller breaking a word
  // piece by piece always gets ahead.
  std::size_t best = bounds.size() > 1 ? bounds[1] : text.size();
  for (std::size_t i = 2; i < bounds.size(); ++i) {
    // Widths are never negative, so once a prefix is too wide no longer one can fit.
    if (textWidth(text.substr(0, bounds[i]), fontSize) + tail > width) break;
    best = bounds[i];
  }
  return best;
}

// The start of `text` cut between characters so that it fits `width` with
// an ellipsis after it.
std::string withEllipsis(std::string_view text, double width, double fontSize) {
  // Spaces at the cut are dropped so that the ellipsis follows a word directly. As one character
  // is always kept, the result can be wider than a very narrow `width`.
  std::string kept(
      text.substr(0, fittingPrefix(text, width, fontSize, kEllipsis)));
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + kEllipsis;
}

}  // namespace

double textWidth(std::string_view text, double fontSize) {
  double em = 0;
  for (std::size_t at = 0; at < text.size();) {
    const platform::Utf8Step step = platform::decodeUtf8At(text, at);
    em += codePointWidth(step.code);
    at += step.length;
  }
  return em * fontSize;
}

// The first character with a strong direction decides; digits, spaces and punctuation are passed
// over. Text without any strong character, such as a plain number, counts as left-to-right.
bool isRightToLeft(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const platform::Utf8Step step = platform::decodeUtf8At(text, at);
    at += step.length;
    const auto* property =
        utf8proc_get_property(static_cast<utf8proc_int32_t>(step.code));
    if (property->bidi_class == UTF8PROC_BIDI_CLASS_L) return false;
    if (property->bidi_class == UTF8PROC_BIDI_CLASS_R ||
        property->bidi_class == UTF8PROC_BIDI_CLASS_AL) {
      return true;
    }
  }
  return false;
}

std::string singleLine(std::string_view text) {
  const std::string valid = platform::decodeUtf8(text);
  std::string out;
  bool space = false;
  for (std::size_t at = 0; at < valid.size();) {
    const platform::Utf8Step step = platform::decodeUtf8At(valid, at);
    const char32_t c = step.code;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) ||
        platform::isWhiteSpaceOrNewline(c)) {
      space = true;
    } else {
      // A gap is written only when a further character follows it, so leading and trailing white
      // space disappears and a run becomes one space: " a\n\tb " gives "a b".
      if (space && !out.empty()) out += ' ';
      space = false;
      out.append(valid, at, step.length);
    }
    at += step.length;
  }
  return out;
}

// `cut` means that text was lost to an ellipsis, not that a word was split. Empty text gives no
// lines. Example at font size 10 and width 30 with two lines: "11 22" measures 28.62 and fits, "11
// 22 33" measures 44.52 and does not, so "33" goes on the second line.
Lines breakLines(std::string_view text, double width, double fontSize,
                 std::size_t maxLines, bool breakWords) {
  Lines result;
  if (maxLines == 0) maxLines = 1;
  std::vector<std::string> pending = words(text);
  std::reverse(pending.begin(), pending.end());  // next word at the back
  std::string line;
  const auto rest = [&] {
    std::string all = line;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      if (!all.empty()) all += ' ';
      all += *it;
    }
    return all;
  };
  while (!pending.empty()) {
    if (result.lines.size() + 1 == maxLines) {
      // The last line that may be written: everything left goes on it.
      const std::string all = rest();
      if (textWidth(all, fontSize) <= width) {
        result.lines.push_back(all);
      } else {
        result.lines.push_back(withEllipsis(all, width, fontSize));
        result.cut = true;
      }
      return result;
    }
    const std::string word = pending.back();
    const std::string tried = line.empty() ? word : line + ' ' + word;
    if (textWidth(tried, fontSize) <= width) {
      line = tried;
      pending.pop_back();
      continue;
    }
    // The word that did not fit stays pending and is tried again on an empty line.
    if (!line.empty()) {
      result.lines.push_back(line);
      line.clear();
      continue;
    }
    // Gives up at once, dropping the words after this one; writeText discards such a result and
    // tries a smaller size.
    if (!breakWords) {
      result.lines.push_back(withEllipsis(word, width, fontSize));
      result.cut = true;
      return result;
    }
    // A word wider than the whole line is broken between characters.
    const std::size_t cut = fittingPrefix(word, width, fontSize);
    result.lines.push_back(word.substr(0, cut));
    // The remainder goes back as the next word, so following words can share its line.
    pending.back() = word.substr(cut);
    if (pending.back().empty()) pending.pop_back();
  }
  if (!line.empty()) result.lines.push_back(line);
  return result;
}

double writeText(SvgWriter& svg, const platform::Rect& box,
                 std::string_view text, const TextStyle& style) {
  const std::string content = singleLine(text);
  // Nothing is written and no height is used, so a blank caption leaves the whole box to the
  // value.
  if (content.empty()) return 0;
  // The floor of 1 keeps the arithmetic positive for tiny or empty boxes; their text is still
  // written and may stick out.
  const double width = std::max(box.width - 2 * style.padding, 1.0);
  const double height = std::max(box.height - 2 * style.padding, 1.0);
  double size = style.fontSize;
  Lines lines;
  for (;;) {
    // At size 14 a line takes 17.5, so a height of 40 has room for two lines; at size 10 it takes
    // 12.5 and three fit. One line is allowed even in a box lower than that. The size must be
    // above zero, as it divides here.
    std::size_t room = static_cast<std::size_t>(
        std::max(1.0, std::floor(height / (size * kLineHeight))));
    if (style.maxLines > 0) room = std::min(room, style.maxLines);
    // Words are split between characters only at the smallest size; before that, shrinking is
    // preferred.
    const bool smallest = size <= style.minFontSize;
    lines = breakLines(content, width, size, room, /*breakWords=*/smallest);
    if (!lines.cut || smallest) break;
    // The maximum makes the last step land exactly on the smallest size, which ends the loop: 10.8
    // with a minimum of 8 tries 10.8, 9.8, 8.8 and 8.
    size = std::max(style.minFontSize, size - 1);
  }
  const bool rtl = isRightToLeft(content);
  const double lineHeight = size * kLineHeight;
  const double block = lineHeight * static_cast<double>(lines.lines.size());
  // Two lines at size 12 make a block of 30, so in a box from 0 to 40 the top is 5 and the
  // baselines are 16.82 and 31.82.
  const double top = style.top ? box.y + style.padding : box.midY() - block / 2;
  double x = box.midX();
  std::string anchor = "middle";
  if (style.align == Align::kStart) {
    // With a right-to-left direction "start" is the right end.
    x = rtl ? box.maxX() - style.padding : box.x + style.padding;
    anchor = "start";
  }
  Attributes attributes{{"x", svgPosition(x)},
                        {"font-size", svgPosition(size)},
                        {"text-anchor", anchor}};
  if (!style.cls.empty())
    attributes.emplace(attributes.begin(), "class", style.cls);
  if (rtl) {
    attributes.emplace_back("direction", "rtl");
    attributes.emplace_back("unicode-bidi", "embed");
  }
  svg.begin("text", attributes);
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    // The baseline sits a little below the middle of its line.
    const double baseline =
        top + lineHeight * (static_cast<double>(i) + 0.5) + size * 0.36;
    // Each line repeats x, since without it a tspan would go on where the previous one ended.
    svg.withText("tspan", {{"x", svgPosition(x)}, {"y", svgPosition(baseline)}},
                 lines.lines[i]);
  }
  svg.end();
  return block;
}

void writeCaptionedValue(SvgWriter& svg, const platform::Rect& box,
                         std::string_view label, std::string_view value,
                         const TextStyle& style) {
  TextStyle caption;
  caption.cls = "caption";
  caption.fontSize = 9;
  caption.align = Align::kStart;
  caption.maxLines = 1;
  caption.top = true;
  caption.padding = 2;
  // A caption at size 9 uses 11.25, so a box 40 high leaves 28.75 for the value below it.
  const double used = writeText(svg, box, label, caption);
  platform::Rect rest = box;
  rest.y += used;
  rest.height = std::max(0.0, rest.height - used);
  writeText(svg, rest, value, style);
}

}  // namespace pelmot::picture
