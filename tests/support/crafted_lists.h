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

// A 506-byte binary list naming one 256-byte string 216,000 times through
// three levels of 60-way arrays (tests/platform/data/generate.py).
inline std::string fanOutList() {
  std::ifstream in(PELMOT_SOURCE_DIR "/tests/platform/data/fan-out.bplist",
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

}  // namespace pelmot::testing
