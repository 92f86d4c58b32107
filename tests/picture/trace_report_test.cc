// The report of a trace: one HTML file that holds its pictures, shows what
// it is given as text (never as markup), and reads only files beside the
// trace.
#include "picture/trace_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace pelmot::picture {
namespace {

using nlohmann::json;

TEST(TraceReport, Base64AsTheStandardWritesIt) {
  // The lengths 1 to 6 run through the three padding cases twice. The last input is given its
  // length because it holds a NUL; its bits, taken six at a time, are 63, 48, 2 and 0, which the
  // alphabet writes as "/wCA".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\x00\x80", 3), "/wCA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text);
}

TEST(TraceReport, ShowsWhatItIsGivenAsTextAndMarksFailures) {
  // Markup is put into the scene, the command line and the error; one command names a picture that
  // cannot be loaded, one has marks, and an event stands between two commands.
  const std::vector<json> records = {
      {{"record", "run"}, {"scene", "<s>"}, {"clock", "fast"}},
      {{"record", "command"},
       {"seq", 1},
       {"line", "tap-app a 0,0,1,1 0 <script>alert(1)</script>"},
       {"reply", {{"ok", false}, {"error", "no element '</pre><b>'"}}},
       {"before", "b.svg"},
       {"after", "gone.svg"}},
      {{"record", "command"},
       {"seq", 2},
       {"line", "type-app a 0,0,1,1 0 L [3 characters]"},
       {"reply",
        {{"ok", false},
         {"error", "slow"},
         {"marks", {"focus taken 120", "keys sent 9000"}}}}},
      {{"record", "event"},
       {"t", 4.5},
       {"event", {{"event", "appear"}, {"label", "Banner"}}}},
      {{"record", "command"},
       {"seq", 3},
       {"line", "ping"},
       {"reply", {{"ok", true}}}},
  };
  // Records what the report asks for, which shows that just the two named pictures are requested,
  // once each and in order.
  std::vector<std::string> asked;
  const std::string html = traceReport(
      records, [&](const std::string& name) -> std::optional<std::string> {
        asked.push_back(name);
        if (name == "b.svg") return std::string("<svg>b</svg>");
        return std::nullopt;
      });
  EXPECT_EQ(asked, (std::vector<std::string>{"b.svg", "gone.svg"}));
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_EQ(html.find("</pre><b>"), std::string::npos);
  EXPECT_NE(
      html.find("<p class=\"error\">no element &apos;&lt;/pre&gt;&lt;b&gt;"
                "&apos;</p>"),
      std::string::npos);
  // The picture is embedded as a base64 data URI, so the page needs no file beside it to show it.
  EXPECT_NE(html.find("src=\"data:image/svg+xml;base64," +
                      base64("<svg>b</svg>") + "\""),
            std::string::npos);
  EXPECT_NE(html.find("gone.svg cannot be read"), std::string::npos);
  EXPECT_NE(html.find("<li>keys sent 9000</li>"), std::string::npos);
  EXPECT_NE(html.find("between commands: t=4.5 s: appear"), std::string::npos);
  // The run and event records do not count as commands; of the three that do, the first two have
  // ok set to false.
  EXPECT_NE(html.find("3 commands, 2 failed"), std::string::npos);
  EXPECT_NE(html.find("scene &lt;s&gt;"), std::string::npos);
}

TEST(TraceReport, ReadsOnlyFilesBesideTheTrace) {
  testing::TempDir dir("pelmot-report");
  const std::string trace = dir.path() + "/trace";
  std::filesystem::create_directories(trace);
  // This file exists, so the later "cannot be read" comes from its place above the trace directory
  // and not from its absence.
  std::ofstream(dir.path() + "/outside.svg") << "<svg>outside</svg>";
  std::ofstream(trace + "/inside.svg") << "<svg>inside</svg>";
  std::ofstream(trace + "/trace.jsonl")
      << R"({"record":"command","seq":1,"line":"read","reply":{"ok":true},)"
      << R"("before":"../outside.svg","after":"inside.svg"})"
      << "\n";
  const auto report = traceReportOf(trace);
  ASSERT_OK(report);
  // Pictures are embedded as base64, so the search has to be for the encoded content.
  EXPECT_EQ(report->find(base64("<svg>outside</svg>")), std::string::npos);
  EXPECT_NE(report->find("../outside.svg cannot be read"), std::string::npos);
  EXPECT_NE(report->find(base64("<svg>inside</svg>")), std::string::npos);

  // Appended as the second line after a good first one: a single unreadable record fails the whole
  // report, and the message counts lines from 1.
  std::ofstream(trace + "/trace.jsonl", std::ios::app) << "{not json\n";
  const auto broken = traceReportOf(trace);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message,
            trace + "/trace.jsonl:2: not a trace record");
  EXPECT_FALSE(traceReportOf(dir.path() + "/none").ok());
}

}  // namespace
}  // namespace pelmot::picture
