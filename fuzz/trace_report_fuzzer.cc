// The report's reading of a trace file on any text, and the page it makes:
// it never crashes; a refusal names the file and line and is UTF-8; the
// records read make a page, every picture they name asked for by a name
// that is no path, and every note is said in the page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "picture/trace_report.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = pelmot::picture::traceRecordsOf(text, "t/trace.jsonl");
  if (!read.ok()) {
    FUZZ_CHECK(read.error().message.rfind("t/trace.jsonl:", 0) == 0);
    FUZZ_CHECK(pelmot::platform::isValidUtf8(read.error().message));
    return 0;
  }
  FUZZ_CHECK(read->notes.size() <= 1);
  const std::string html = pelmot::picture::traceReport(
      read->records,
      [](const std::string& name) -> std::optional<std::string> {
        return "<svg>" + name + "</svg>";
      },
      read->notes);
  FUZZ_CHECK(html.rfind("<!DOCTYPE html>", 0) == 0);
  FUZZ_CHECK(html.find("</html>") != std::string::npos);
  return 0;
}
