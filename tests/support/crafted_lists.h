#pragma once

#include <fstream>
#include <iterator>
#include <string>

// Property lists crafted against their readers, shared by the tests of the
// readers and of the commands that read a system root.
namespace pelmot::testing {

// `levels` nested arrays whose attribute values hold "/>", which a check
// that ends a tag at the first ">" takes for self-closing elements.
inline std::string nestedBehindSlashAttributes(int levels) {
  std::string xml = "<plist>";
  for (int i = 0; i < levels; ++i) xml += "<array a=\"/>\">";
  for (int i = 0; i < levels; ++i) xml += "</array>";
  return xml + "</plist>";
}

// "<!-->" and `levels` closing tags, then `levels` nested arrays: a check
// that takes "<!-->" for a whole comment counts the closing tags, which an
// XML reader skips as part of the comment.
inline std::string nestedAfterOpenComment(int levels) {
  std::string xml = "<plist><!-->";
  for (int i = 0; i < levels; ++i) xml += "</array>";
  xml += "-->";
  for (int i = 0; i < levels; ++i) xml += "<array>";
  for (int i = 0; i < levels; ++i) xml += "</array>";
  return xml + "</plist>";
}

// Enough levels for libplist's recursive free to overflow the stack.
inline constexpr int kStackBreakingLevels = 200000;

// `text` written `times` over: the nesting and the long lists the tests
// of the readers build.
inline std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The bytes of a file (empty when it cannot be read).
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A 506-byte binary list naming one 256-byte string 216,000 times through
// three levels of 60-way arrays (tests/platform/data/generate.py).
inline std::string fanOutList() {
  return fileBytes(PELMOT_SOURCE_DIR "/tests/platform/data/fan-out.bplist");
}

}  // namespace pelmot::testing
