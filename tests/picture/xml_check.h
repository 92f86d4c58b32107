/*
 * Parses a document by recursive descent into a tree of XmlNode, then answers the questions the
 * tests ask of that tree. XmlReader goes through its input once, with a single position that the
 * parsing methods share and advance; an empty optional carries a failure up to read, while the
 * message of the first one is kept. The position is not rewound, so a reader serves for one read.
 * The tree owns copies of its strings and may outlive the input, but the search functions return
 * pointers into it, which must not outlive the tree.
 */
#pragma once

// A small strict XML reader for the picture tests: it accepts only
// well-formed documents (the kind a browser opens) and gives the element
// tree with entity references resolved, so that tests can read rectangles
// and texts back.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace pelmot::picture::testing {

struct XmlNode {
  std::string tag;
  std::map<std::string, std::string> attributes;
  // Pieces on both sides of a child or a comment run together: "x", a child and "y" are stored as
  // "xy", and where the child stood between them is not recorded.
  std::string text;  // character data directly inside, resolved
  std::vector<XmlNode> children;

  std::string attribute(const std::string& name) const {
    const auto it = attributes.find(name);
    return it == attributes.end() ? "" : it->second;
  }
  // Both the list and the wanted name are padded with spaces, so only whole names match: "node" is
  // found in "node window", but "dot" is not found in "touch-dot".
  bool hasClass(std::string_view cls) const {
    // Appended in turn: GCC 12 at -O3 warns falsely (-Wrestrict) about a
    // string literal + std::string chain.
    std::string all = " ";
    all += attribute("class");
    all += ' ';
    std::string wanted = " ";
    wanted += cls;
    wanted += ' ';
    return all.find(wanted) != std::string::npos;
  }
  // This node's text and that of its descendants, in document order.
  std::string allText() const {
    std::string out = text;
    for (const auto& child : children) out += child.allText();
    return out;
  }
};

class XmlReader {
 public:
  // Keeps a view, not a copy: the string must stay alive and unchanged until read has returned.
  explicit XmlReader(std::string_view text) : in_(text) {}

  // The root element, or absent with `error()` saying what is wrong.
  std::optional<XmlNode> read() {
    if (!platform::isValidUtf8(in_)) return fail("not valid UTF-8");
    skipSpace();
    if (starts("<?xml")) {
      const std::size_t end = in_.find("?>", at_);
      if (end == std::string_view::npos) return fail("open declaration");
      at_ = end + 2;
    }
    skipMisc();
    auto root = element();
    if (!root) return std::nullopt;
    skipMisc();
    if (at_ != in_.size()) return fail("content after the root element");
    return root;
  }

  const std::string& error() const { return error_; }

 private:
  std::nullopt_t fail(const std::string& why) {
    // Only the first failure is kept. A caller further up may fail again in more general words,
    // and the message from the place where parsing stopped has to survive that.
    if (error_.empty()) error_ = why + " at byte " + std::to_string(at_);
    return std::nullopt;
  }
  bool starts(std::string_view s) const {
    return in_.substr(at_, s.size()) == s;
  }
  void skipSpace() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\t' ||
                                in_[at_] == '\n' || in_[at_] == '\r')) {
      ++at_;
    }
  }
  void skipMisc() {
    // Takes any run of white space and comments. An unclosed comment is left in place without an
    // error of its own; the caller then stops at it, either for want of an element name or for
    // content after the root.
    for (;;) {
      skipSpace();
      if (!starts("<!--")) return;
      const std::size_t end = in_.find("-->", at_);
      if (end == std::string_view::npos) return;
      at_ = end + 3;
    }
  }
  static bool nameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == ':';
  }
  static bool nameChar(char c) {
    return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  std::optional<std::string> name() {
    // Returns nothing without recording an error, so that each caller can say which name it
    // expected.
    if (at_ >= in_.size() || !nameStart(in_[at_])) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < in_.size() && nameChar(in_[at_])) ++at_;
    return std::string(in_.substr(start, at_ - start));
  }
  // Character data up to `stop`, with references resolved and characters
  // that XML does not allow refused.
  std::optional<std::string> characters(char stop) {
    // Stops in front of the stop character without consuming it, and also returns normally at the
    // end of the input; the caller has to check which of the two happened.
    std::string out;
    while (at_ < in_.size() && in_[at_] != stop) {
      const char c = in_[at_];
      // Reached only for attribute values, as for element text this character is itself the stop.
      if (c == '<') return fail("'<' in character data");
      if (c == '&') {
        const std::size_t semi = in_.find(';', at_);
        if (semi == std::string_view::npos) return fail("open reference");
        const std::string_view ref = in_.substr(at_ + 1, semi - at_ - 1);
        static const std::map<std::string_view, char> kNamed = {{"amp", '&'},
                                                                {"lt", '<'},
                                                                {"gt", '>'},
                                                                {"quot", '"'},
                                                                {"apos", '\''}};
        if (auto it = kNamed.find(ref); it != kNamed.end()) {
          out += it->second;
        } else if (ref.size() > 1 && ref[0] == '#') {
          const bool hex = ref[1] == 'x';
          const std::string digits(ref.substr(hex ? 2 : 1));
          if (digits.empty()) return fail("empty character reference");
          char32_t code = 0;
          for (char d : digits) {
            const int v = d >= '0' && d <= '9'          ? d - '0'
                          : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                          : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                        : -1;
            if (v < 0) return fail("bad character reference");
            code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
            // Tested after each digit, so the value is at most 0x10FFFF before the next
            // multiplication and cannot overflow 32 bits however long the reference is. As an
            // example, #x41 gives 4 * 16 + 1 = 65, the letter A.
            if (code > 0x10FFFF) return fail("character reference too big");
          }
          if (!allowed(code)) return fail("reference to a refused character");
          platform::appendUtf8(out, code);
        } else {
          return fail("unknown entity '&" + std::string(ref) + ";'");
        }
        at_ = semi + 1;
        continue;
      }
      const platform::Utf8Step step = platform::decodeUtf8At(in_, at_);
      if (!allowed(step.code)) return fail("a character XML refuses");
      out.append(in_.substr(at_, step.length));
      at_ += step.length;
    }
    return out;
  }
  static bool allowed(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF;
  }

  std::optional<XmlNode> element() {
    if (!starts("<")) return fail("expected '<'");
    ++at_;
    XmlNode node;
    auto tag = name();
    if (!tag) return fail("expected an element name");
    node.tag = *tag;
    for (;;) {
      // Remembered to see whether any white space was skipped: two attributes written without a
      // gap between them are refused.
      const std::size_t before = at_;
      skipSpace();
      if (starts("/>")) {
        at_ += 2;
        return node;
      }
      if (starts(">")) {
        ++at_;
        break;
      }
      if (at_ == before)
        return fail("expected white space before an attribute");
      auto attribute = name();
      if (!attribute) return fail("expected an attribute name");
      skipSpace();
      if (!starts("=")) return fail("expected '='");
      ++at_;
      skipSpace();
      if (at_ >= in_.size() || (in_[at_] != '"' && in_[at_] != '\'')) {
        return fail("unquoted attribute value");
      }
      const char quote = in_[at_++];
      auto value = characters(quote);
      // Covers a value that was refused, whose own message stays, and input that ended before the
      // closing quote.
      if (!value || at_ >= in_.size()) return fail("open attribute value");
      ++at_;
      if (!node.attributes.emplace(*attribute, *value).second) {
        return fail("attribute '" + *attribute + "' given twice");
      }
    }
    for (;;) {
      // Each round reads text up to the next markup and then decides what that is. Comments must
      // be tested before the general refusal of markup starting with an exclamation mark, and end
      // tags before a child is tried.
      auto text = characters('<');
      if (!text) return std::nullopt;
      node.text += *text;
      if (at_ >= in_.size()) return fail("'" + node.tag + "' is not closed");
      if (starts("<!--")) {
        const std::size_t end = in_.find("-->", at_);
        if (end == std::string_view::npos) return fail("open comment");
        at_ = end + 3;
        continue;
      }
      if (starts("</")) {
        at_ += 2;
        auto closing = name();
        if (!closing || *closing != node.tag) {
          return fail("'" + node.tag + "' closed by another end tag");
        }
        skipSpace();
        if (!starts(">")) return fail("expected '>'");
        ++at_;
        return node;
      }
      // Refuses CDATA sections, declarations and processing instructions inside an element.
      if (starts("<!") || starts("<?")) return fail("unexpected markup");
      auto child = element();
      if (!child) return std::nullopt;
      node.children.push_back(std::move(*child));
    }
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string error_;
};

// Every node of the tree below and including `root` that `match` accepts,
// in document order.
inline void collect(const XmlNode& root,
                    const std::function<bool(const XmlNode&)>& match,
                    std::vector<const XmlNode*>& out) {
  if (match(root)) out.push_back(&root);
  for (const auto& child : root.children) collect(child, match, out);
}

inline std::vector<const XmlNode*> all(
    const XmlNode& root, const std::function<bool(const XmlNode&)>& match) {
  std::vector<const XmlNode*> out;
  collect(root, match, out);
  return out;
}

// A <rect>'s x, y, width and height.
inline platform::Rect rectOf(const XmlNode& rect) {
  // A missing or unreadable number becomes -12345, which no rectangle expected by these tests
  // contains, so the comparison fails instead of passing with a 0.
  const auto number = [&](const char* name) {
    return platform::parseDouble(rect.attribute(name)).value_or(-12345);
  };
  return {number("x"), number("y"), number("width"), number("height")};
}

// The <title> directly inside a node ("" without one).
inline std::string titleOf(const XmlNode& node) {
  for (const auto& child : node.children) {
    if (child.tag == "title") return child.text;
  }
  return "";
}

// The rectangle directly inside a node with this class, if any.
inline const XmlNode* childRect(const XmlNode& node, std::string_view cls) {
  for (const auto& child : node.children) {
    if (child.tag == "rect" && child.hasClass(cls)) return &child;
  }
  return nullptr;
}

// The visible words of a node: its <text> elements' lines joined by spaces.
inline std::string shownText(const XmlNode& node) {
  // Collects at any depth, so the lines of nested nodes are included.
  std::string out;
  for (const XmlNode* text :
       all(node, [](const XmlNode& n) { return n.tag == "tspan"; })) {
    if (!out.empty()) out += ' ';
    out += text->text;
  }
  return out;
}

// The words of every <text> element below `root`, each one's lines joined
// by spaces, all joined by spaces: what a reader sees, in document order.
inline std::string wordsOf(const XmlNode& root) {
  std::string out;
  for (const XmlNode* text :
       all(root, [](const XmlNode& n) { return n.tag == "text"; })) {
    if (!out.empty()) out += ' ';
    // A text element with children is read through its tspans, one without them by its own
    // character data.
    out += text->children.empty() ? text->text : shownText(*text);
  }
  return out;
}

}  // namespace pelmot::picture::testing
