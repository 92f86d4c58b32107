// The report of a trace: one HTML file that holds its pictures, shows what
// it is given as text (never as markup), and reads only files beside the
// trace.
#include "picture/trace_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "picture/svg.h"
#include "tests/support/test_support.h"

namespace pelmot::picture {
namespace {

using nlohmann::json;
using pelmot::testing::occurrences;

// Checks how trace records become one HTML page, by two ways in. traceReport takes records already
// in memory and a callback that gives a picture's bytes by name, or nothing when it cannot;
// traceReportOf takes a folder, parses its trace.jsonl line by line and finds the pictures beside
// it. The folder form gives either a report, with its html and notes, or an error whose message
// starts with the path of trace.jsonl. Most checks search the page for exact escaped text, so a
// change of wording, attribute order or escaping shows up here.
TEST(TraceReport, Base64AsTheStandardWritesIt) {
  // Lengths 0 to 6 meet each remainder modulo 3, and so each padding: none, one "=" or two. The
  // last case needs its explicit length, as the zero byte would otherwise end the string. Its
  // bytes ff 00 80 split into the six-bit values 63, 48, 2 and 0, which are "/", "w", "C" and "A".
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
  // Markup is put in each place that text can come from: the scene, a command line, an error, a
  // label, a description and a screen name. In these braces a list made only of pairs that start
  // with a string becomes a JSON object, and other lists become arrays, so the marks are an array
  // of two strings.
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
       {"seq", 4},
       {"line", "tap 0 x"},
       {"reply", {{"ok", true}}},
       {"events",
        {{{"event", "tap"},
          {"point", {1, 2}},
          {"hit", {{"type", "button"}, {"label", "<i>Tom & Jerry</i>"}}}},
         {{"event", "issue"}, {"description", "a <b> & \"c\""}},
         {{"event", "screen"},
          {"app", "com.example.shop"},
          {"from", "main"},
          {"to", "<code>"}}}}},
      {{"record", "command"},
       {"seq", 3},
       {"line", "ping"},
       {"reply", {{"ok", true}}}},
  };
  // The names the report asks for, in order, so that a repeated or needless read shows as well as
  // a missing one.
  std::vector<std::string> asked;
  const std::string html = traceReport(
      records, [&](const std::string& name) -> std::optional<std::string> {
        asked.push_back(name);
        if (name == "b.svg") return std::string("<svg>b</svg>");
        return std::nullopt;
      });
  // Only the first command names pictures. Each is asked for once, the one before ahead of the one
  // after, and a failed read does not stop the report.
  EXPECT_EQ(asked, (std::vector<std::string>{"b.svg", "gone.svg"}));
  // Finding no raw tag is not enough, since dropping the text would pass too; the escaped form
  // must also be there.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"),
            std::string::npos);
  EXPECT_EQ(html.find("</pre><b>"), std::string::npos);
  EXPECT_NE(
      html.find("<p class=\"error\">no element &apos;&lt;/pre&gt;&lt;b&gt;"
                "&apos;</p>"),
      std::string::npos);
  // The picture is embedded as a data URI, so the page needs no other file to show it.
  EXPECT_NE(html.find("src=\"data:image/svg+xml;base64," +
                      base64("<svg>b</svg>") + "\""),
            std::string::npos);
  EXPECT_NE(html.find("gone.svg cannot be read"), std::string::npos);
  EXPECT_NE(html.find("<li>keys sent 9000</li>"), std::string::npos);
  EXPECT_NE(html.find("between commands: t=4.5 s: appear"), std::string::npos);
  // Only records of kind "command" count, here seq 1, 2, 4 and 3; the event does not. The two
  // failures are the replies whose ok is false.
  EXPECT_NE(html.find("4 commands, 2 failed"), std::string::npos);
  // Event texts are text too.
  EXPECT_EQ(html.find("<i>Tom"), std::string::npos);
  // The curly quotes are the report's own and stand around the escaped label.
  EXPECT_NE(html.find("button \u201c&lt;i&gt;Tom &amp; Jerry&lt;/i&gt;\u201d"),
            std::string::npos);
  EXPECT_NE(html.find("issue: a &lt;b&gt; &amp; &quot;c&quot;"),
            std::string::npos);
  EXPECT_NE(html.find("scene &lt;s&gt;"), std::string::npos);
  // The card of a tap that moved to another screen says to which.
  EXPECT_NE(html.find("screen of com.example.shop: main \u2192 &lt;code&gt;"),
            std::string::npos);
}

// Each kind of event a command's record holds, in the words its card
// gives it; a kind without words of its own is shown as the line holds it.
TEST(TraceReport, SaysEachKindOfEventInItsOwnWords) {
  // One event and the exact text of its list item, already escaped for HTML.
  struct Case {
    json event;
    std::string words;
  };
  // A time becomes a "t=0.5 s: " prefix, a null hit reads "no node", and a hit without a label is
  // named by its type alone. A kind without words of its own is its name followed by the event's
  // JSON, with the keys in alphabetical order because the json type sorts them. For a fault,
  // "reached" is left out of that JSON.
  const std::vector<Case> cases = {
      {{{"event", "tap"}, {"point", {1, 2}}, {"hit", nullptr}, {"t", 0.5}},
       "t=0.5 s: tap at (1, 2) \u2192 no node"},
      {{{"event", "drag"},
        {"from", {1, 2}},
        {"to", {3, 4}},
        {"hit", {{"type", "webView"}}}},
       "drag (1, 2) \u2192 (3, 4) on webView"},
      {{{"event", "text"}, {"app", "com.example.shop"}, {"characters", 7}},
       "typed 7 characters into com.example.shop"},
      {{{"event", "key"}, {"key", "delete"}, {"modifiers", 0}},
       "key delete (modifiers 0)"},
      {{{"event", "issue"}, {"description", "lost"}}, "issue: lost"},
      {{{"event", "screen"},
        {"app", "com.example.shop"},
        {"from", "main"},
        {"to", "code"}},
       "screen of com.example.shop: main \u2192 code"},
      {{{"event", "fault"}, {"did", "lose"}, {"reached", {0, 0, 1, 1}}},
       "fault {&quot;did&quot;:&quot;lose&quot;,&quot;event&quot;:&quot;"
       "fault&quot;}"},
      {{{"event", "vanish"}, {"app", "a"}},
       "vanish {&quot;app&quot;:&quot;a&quot;,&quot;event&quot;:&quot;"
       "vanish&quot;}"},
      // A kind spelled otherwise is no kind the report knows.
      {{{"event", "Tap"}, {"point", {1, 2}}},
       "Tap {&quot;event&quot;:&quot;Tap&quot;,&quot;point&quot;:[1,2]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.dump());
    // The event in braces of its own makes an array of one, since an object is not a key and value
    // pair.
    const std::vector<json> records = {{{"record", "command"},
                                        {"seq", 1},
                                        {"line", "tap 0 x"},
                                        {"reply", {{"ok", true}}},
                                        {"events", {c.event}}}};
    const std::string html =
        traceReport(records, [](const std::string&) { return std::nullopt; });
    // Matching from the opening of the list to its end proves that the one event gives one item
    // and nothing beside it. On failure the message prints the page from the timeline on.
    EXPECT_NE(html.find("<ul class=\"events\"><li>" + c.words + "</li></ul>"),
              std::string::npos)
        << html.substr(html.find("<ol id=\"timeline\">"));
  }
}

// The trace's own lines: the run's facts at the top, a command and the
// late body of one as entries (the late one saying so), an event between
// the commands as a line of its own, and a line of no kind the report
// knows left out.
TEST(TraceReport, ShowsEachKindOfTraceLineInItsPlace) {
  // The last three records are near misses: an underscore, a capital letter, and no "record" key
  // at all. Their seq numbers 7, 8 and 9 are used nowhere else, so an entry made from one of them
  // would show by its id.
  const std::vector<json> records = {
      {{"record", "run"},
       {"scene", "shop.json"},
       {"clock", "fast"},
       {"version", "9.9"}},
      {{"record", "command"},
       {"seq", 1},
       {"line", "read-app a 0,0,1,1"},
       {"reply", {{"ok", false}, {"error", "gave up"}, {"gave_up", true}}},
       {"ran", false}},
      {{"record", "late body"},
       {"seq", 1},
       {"line", "read-app a 0,0,1,1"},
       {"events", {{{"event", "key"}, {"key", "a"}, {"modifiers", 1}}}},
       {"ran", true}},
      {{"record", "event"},
       {"t", 2},
       {"event", {{"event", "appear"}, {"app", "a"}}}},
      {{"record", "late_body"}, {"seq", 7}, {"line", "ping"}},
      {{"record", "Command"}, {"seq", 8}, {"line", "ping"}},
      {{"event", "tap"}, {"seq", 9}, {"line", "ping"}},
  };
  const std::string html =
      traceReport(records, [](const std::string&) { return std::nullopt; });
  EXPECT_NE(html.find("scene shop.json \u00b7 clock fast \u00b7 runner 9.9"),
            std::string::npos);
  // The search text stops before the class attribute closes, so it counts both the plain entry and
  // the late one.
  EXPECT_EQ(occurrences(html, "<li class=\"entry"), 2u);
  EXPECT_EQ(occurrences(html, "id=\"command-1\""), 1u);
  // The late body is its command's, not one more command nor one more
  // failure: it has no reply of its own to have failed.
  EXPECT_EQ(occurrences(html, "<li class=\"entry late\" id=\"late-body-1\""),
            1u);
  EXPECT_NE(html.find("1 commands, 1 failed"), std::string::npos);
  EXPECT_EQ(html.find("failed without an error sentence"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"badge late\">late body</span>"),
            std::string::npos);
  EXPECT_EQ(html.find("id=\"command-7\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"command-8\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"command-9\""), std::string::npos);
  // The command and its late body are both on the page, but only one of them may carry this
  // sentence.
  EXPECT_EQ(occurrences(html, "its body ran after the command was answered"),
            1u);
  EXPECT_NE(html.find("<li>key a (modifiers 1)</li>"), std::string::npos);
  EXPECT_NE(html.find("<li class=\"between\">between commands: t=2 s: "
                      "appear {&quot;app&quot;:&quot;a&quot;,&quot;event&quot;"
                      ":&quot;appear&quot;}</li>"),
            std::string::npos);
}

TEST(TraceReport, ReadsOnlyFilesBesideTheTrace) {
  testing::TempDir dir("pelmot-report");
  const std::string trace = dir.path() + "/trace";
  std::filesystem::create_directories(trace);
  // This file really exists where "../outside.svg" leads, so its absence from the page comes from
  // refusing the name and not from a missing file.
  std::ofstream(dir.path() + "/outside.svg") << "<svg>outside</svg>";
  std::ofstream(trace + "/inside.svg") << "<svg>inside</svg>";
  std::ofstream(trace + "/trace.jsonl")
      << R"({"record":"command","seq":1,"line":"read","reply":{"ok":true},)"
      << R"("before":"../outside.svg","after":"inside.svg"})"
      << "\n";
  const auto report = traceReportOf(trace);
  ASSERT_OK(report);
  // Pictures are embedded in base64, so the contents must be looked for in that form.
  EXPECT_EQ(report->html.find(base64("<svg>outside</svg>")), std::string::npos);
  // A picture that is refused costs only itself: the report still succeeds and shows the other
  // one.
  EXPECT_NE(report->html.find("../outside.svg cannot be read"),
            std::string::npos);
  EXPECT_NE(report->html.find(base64("<svg>inside</svg>")), std::string::npos);

  // The bad line ends with a newline, so it is a complete line and not a cut one, and the whole
  // trace is refused with its line number, 2.
  std::ofstream(trace + "/trace.jsonl", std::ios::app) << "{not json\n";
  const auto broken = traceReportOf(trace);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message,
            trace + "/trace.jsonl:2: not a trace record");
  EXPECT_FALSE(traceReportOf(dir.path() + "/none").ok());
}

// What the report reads of a folder: regular files inside it, by name,
// never through a link, never waiting on a pipe, each up to its cap; what
// it cannot read is said, and nothing outside the folder is touched.
TEST(TraceReport, ReadsOnlyRegularFilesWithoutFollowingLinks) {
  namespace fs = std::filesystem;
  testing::TempDir dir("pelmot-report-planted");
  const std::string trace = dir.path() + "/trace";
  const std::string outside = dir.path() + "/outside.svg";
  std::ofstream(outside) << "<svg>outside</svg>";
  // Each case is planted twice: first as trace.jsonl, where it makes the whole report fail, then
  // as a picture, where it only makes that picture unreadable.
  struct Case {
    const char* what;
    // Creates the thing at the path it is given, which must not exist yet.
    std::function<void(const std::string&)> plant;
    std::string why;  // what is said of it as the trace's lines
  };
  const std::vector<Case> cases = {
      {"a link to a file",
       [&](const std::string& at) { fs::create_symlink(outside, at); },
       "is a link, not a file"},
      {"a link to a device",
       [](const std::string& at) { fs::create_symlink("/dev/zero", at); },
       "is a link, not a file"},
      {"a dangling link",
       [&](const std::string& at) {
         fs::create_symlink(dir.path() + "/none", at);
       },
       "is a link, not a file"},
      {"a named pipe",
       [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a folder", [](const std::string& at) { fs::create_directory(at); },
       "is not a regular file"},
      {"a file past the cap",
       [](const std::string& at) {
         std::ofstream(at) << "x";
         // Grows the file to one byte past the cap without writing that much data. The sentence
         // expected below spells the cap as 256 MiB, so it must agree with kTraceLinesMost.
         fs::resize_file(at, kTraceLinesMost + 1);
       },
       "is larger than 256 MiB"},
  };
  const std::string line =
      R"({"record":"command","seq":1,"line":"read","reply":{"ok":true},)"
      R"("before":"000001-before.svg"})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case planted, or the next could not be created at the same path. Links
    // are removed themselves and not followed, so the outside file survives.
    fs::remove_all(trace);
    fs::create_directories(trace);
    c.plant(trace + "/trace.jsonl");
    const auto refused = traceReportOf(trace);
    ASSERT_FALSE(refused.ok());
    // The file is refused before any line is parsed, so the message has no line number.
    EXPECT_EQ(refused.error().message, trace + "/trace.jsonl: " + c.why);

    fs::remove_all(trace);
    fs::create_directories(trace);
    std::ofstream(trace + "/trace.jsonl") << line;
    // Pictures have a cap of their own, so this case cannot reuse its plant function, which sizes
    // the file by the cap for trace lines. The conversion to std::string makes this compare text
    // and not pointers.
    if (std::string(c.what) == "a file past the cap") {
      std::ofstream(trace + "/000001-before.svg") << "x";
      fs::resize_file(trace + "/000001-before.svg", kTracePictureMost + 1);
    } else {
      c.plant(trace + "/000001-before.svg");
    }
    const auto report = traceReportOf(trace);
    ASSERT_OK(report);
    EXPECT_NE(report->html.find("000001-before.svg cannot be read"),
              std::string::npos);
    EXPECT_EQ(report->html.find(base64("<svg>outside</svg>")),
              std::string::npos);
  }
  // The outside file keeps its size, so nothing was written or truncated through a link.
  EXPECT_EQ(fs::file_size(outside), std::string("<svg>outside</svg>").size());
}

// A trace whose last line was cut (a run killed while writing it) is shown
// whole but that line, which the page and the notes name; a bad line
// before the last is still refused.
TEST(TraceReport, ReadsATraceWhoseLastLineWasCut) {
  testing::TempDir dir("pelmot-report-cut");
  const std::string trace = dir.path() + "/trace";
  std::filesystem::create_directories(trace);
  const std::string whole =
      R"({"record":"run","scene":"s"})"
      "\n"
      R"({"record":"command","seq":1,"line":"ping","reply":{"ok":true}})"
      "\n";
  // Stops inside a string value and has no newline after it.
  const std::string cut = R"({"record":"command","seq":2,"line":"re)";
  std::ofstream(trace + "/trace.jsonl") << whole << cut;
  const auto report = traceReportOf(trace);
  ASSERT_OK(report);
  const std::string note =
      trace + "/trace.jsonl:3: the last record was cut off; it is left out";
  EXPECT_EQ(report->notes, std::vector<std::string>{note});
  // The note holds a path, so the page shows it escaped, while the notes keep it raw.
  EXPECT_NE(report->html.find("<p class=\"note\">" + escapeXml(note) + "</p>"),
            std::string::npos);
  // The cut record is not counted, though it had begun as a command.
  EXPECT_NE(report->html.find("1 commands, 0 failed"), std::string::npos);

  // Opening without append replaces the earlier contents, so the cut tail is gone and no note is
  // left.
  std::ofstream(trace + "/trace.jsonl") << whole;
  const auto full = traceReportOf(trace);
  ASSERT_OK(full);
  EXPECT_TRUE(full->notes.empty());

  std::ofstream(trace + "/trace.jsonl") << cut << "\n" << whole;
  const auto broken = traceReportOf(trace);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message,
            trace + "/trace.jsonl:1: not a trace record");
}

// Command lines as the host wrote them, with typed text still kept by its
// count; pings and usage errors in one line each; long replies indented and
// folded; the pictures' colour key once for the page.
TEST(TraceReport, ReadsAsPeopleWriteAndRead) {
  struct Line {
    const char* sent;
    const char* shown;
  };
  // Percent escapes are decoded, then an argument is quoted as a shell would need it. "Sign%20in"
  // gains single quotes for its space, and the quote in "it%27s" is closed, escaped and opened
  // again. The bytes E2 9C 93 are the UTF-8 of one check mark and need no quotes. The typed text's
  // count stays unquoted despite its spaces, and "%zz" is not hexadecimal, so it stays as sent.
  const std::vector<Line> lines = {
      {"tap-app a 0,0,1,1 0 Sign%20in", "tap-app a 0,0,1,1 0 'Sign in'"},
      {"tap-app a 0,0,1,1 0 it%27s", "tap-app a 0,0,1,1 0 'it'\\''s'"},
      {"tap-app a 0,0,1,1 0 %E2%9C%93", "tap-app a 0,0,1,1 0 \u2713"},
      {"type-app a 0,0,1,1 0 Email [24 characters]",
       "type-app a 0,0,1,1 0 Email [24 characters]"},
      {"tap-app a 0,0,1,1 0 %zz", "tap-app a 0,0,1,1 0 %zz"},
  };
  std::vector<json> records;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    records.push_back({{"record", "command"},
                       {"seq", i + 1},
                       {"line", lines[i].sent},
                       {"reply", {{"ok", true}}}});
  }
  // Twenty elements of three lines each make 60 lines when indented. The outer braces, the opening
  // and closing of the array and the ok line add five, which gives the 65 lines expected below.
  json elements = json::array();
  for (int i = 0; i < 20; ++i) elements.push_back({{"label", "row"}});
  records.push_back({{"record", "command"},
                     {"seq", 10},
                     {"line", "read-app a 0,0,1,1"},
                     {"reply", {{"ok", true}, {"elements", elements}}},
                     {"before", "b.svg"}});
  records.push_back({{"record", "command"},
                     {"seq", 11},
                     {"line", "ping"},
                     {"reply", {{"ok", true}}}});
  // The error is the usage of the command itself, which makes this entry a brief one. It names two
  // pictures that can be read, so their absence from the page is the report's choice.
  records.push_back(
      {{"record", "command"},
       {"seq", 12},
       {"line", "tap-app a"},
       {"reply",
        {{"ok", false}, {"error", "tap-app <bundle> <x,y,w,h> <n> <label>"}}},
       {"before", "b.svg"},
       {"after", "b.svg"}});
  // Gives a picture for any name, so none is missing for want of a file.
  const std::string html = traceReport(
      records, [](const std::string&) { return std::string("<svg/>"); });
  for (const Line& line : lines) {
    EXPECT_NE(
        html.find("<code class=\"line\">" + escapeXml(line.shown) + "</code>"),
        std::string::npos)
        << line.sent;
  }
  // The brief entries are the ping and the usage error; the five taps and typings and the long
  // reply are shown in full.
  EXPECT_EQ(occurrences(html, "data-brief=\"\""), 2u);
  EXPECT_NE(html.find("id=\"command-12\" tabindex=\"-1\" data-brief=\"\">"),
            std::string::npos);
  EXPECT_NE(html.find("<span class=\"error\">tap-app &lt;bundle&gt;"),
            std::string::npos);
  // The one picture drawn is the read-app's: the usage error shows none.
  EXPECT_EQ(occurrences(html, "<img class=\"shot\""), 1u);
  EXPECT_EQ(occurrences(html, "<details><summary>the reply, 65 lines"), 1u);
  // Two spaces for each level, with the quotes escaped; "elements" comes first because the keys
  // are sorted.
  EXPECT_NE(html.find("{\n  &quot;elements&quot;: [\n    {\n"),
            std::string::npos);
  EXPECT_EQ(occurrences(html, "<img class=\"key\""), 1u);
}

}  // namespace
}  // namespace pelmot::picture
