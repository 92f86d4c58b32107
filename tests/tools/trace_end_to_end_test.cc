// The trace of a run through the real programs: pelmot-runner --trace on
// the demo in fast mode, walked by the client as the README walks it, and
// pelmot report of what it wrote, read as text and as headless Chromium
// renders it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "picture/svg.h"
#include "platform/text.h"
#include "tests/picture/xml_check.h"
#include "tests/support/demo_walk.h"
#include "tests/support/processes.h"
#include "tests/support/runner_process.h"
#include "tests/support/snapshots.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"
#include "tools/command_trace.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::occurrences;
using pelmot::testing::runProgram;
using pelmot::testing::slurp;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

const std::string kWindow = pelmot::testing::kDemoWindow;
constexpr const char* kEmail = pelmot::testing::kDemoEmail;
constexpr const char* kPassword = pelmot::testing::kDemoPassword;

// The step that fails, and its error.
constexpr std::size_t kFailing = 8;
constexpr char kFailingError[] = "no element 'Checkout'";

// The README's walk, with one command that fails on the way.
const std::vector<pelmot::testing::Step>& walk() {
  static const std::vector<pelmot::testing::Step> steps = [] {
    std::vector<pelmot::testing::Step> all = pelmot::testing::demoWalk();
    all.insert(all.begin() + kFailing,
               {"tap-app", "com.example.shop", kWindow, "0", "Checkout"});
    return all;
  }();
  return steps;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Every form in which a typed text could show up in a file.
std::vector<std::string> secretForms() {
  std::vector<std::string> forms;
  for (const std::string secret : {kEmail, kPassword}) {
    forms.push_back(secret);
    forms.push_back(pelmot::platform::addingPercentEncoding(secret));
    forms.push_back(json(secret).dump());
  }
  for (const char* part : {"lovelace", "tr0ub4dor", "horse"}) {
    forms.push_back(part);
  }
  return forms;
}

void expectNoTypedText(const std::string& where, const std::string& text) {
  for (const std::string& form : secretForms()) {
    EXPECT_EQ(lowered(text).find(lowered(form)), std::string::npos)
        << where << " holds " << form;
  }
}

// The pictures of a page: its <img class="shot"> tags whose source is an
// SVG document held as data.
std::size_t svgImages(const std::string& html) {
  const std::string image = "<img class=\"shot\"";
  std::size_t count = 0;
  for (std::size_t at = html.find(image); at != std::string::npos;
       at = html.find(image, at + image.size())) {
    const std::string tag = html.substr(at, html.find('>', at) - at);
    count += tag.find("src=\"data:image/svg+xml;base64,") != std::string::npos;
  }
  return count;
}

// The first place where a page refers to something outside itself (a
// source or link that is not data, a style's URL or import, a web
// address), or "".
std::string outsideReference(const std::string& html) {
  for (const std::string attribute :
       {"src=\"", "href=\"", "action=\"", "poster=\"", "srcset=\""}) {
    for (std::size_t at = html.find(attribute); at != std::string::npos;
         at = html.find(attribute, at + 1)) {
      if (html.compare(at + attribute.size(), 5, "data:") != 0) {
        return html.substr(at, 80);
      }
    }
  }
  for (const std::string word : {"url(", "@import", "http:", "https:"}) {
    if (const std::size_t at = html.find(word); at != std::string::npos) {
      return html.substr(at, 80);
    }
  }
  return "";
}

std::vector<json> linesOf(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(json::parse(line, nullptr, false));
  }
  return lines;
}

// A reply without what counts real work: "ms" and the marks' times.
json steady(json reply) {
  if (!reply.is_object()) return reply;
  reply.erase("ms");
  if (reply.contains("marks") && reply["marks"].is_array()) {
    for (auto& mark : reply["marks"]) {
      const std::string text = mark.get<std::string>();
      mark = text.substr(0, text.rfind(' '));
    }
  }
  return reply;
}

class TraceEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  TraceEndToEnd() : RunnerProcessTest("pelmot-trace") {}

  std::string traceDir() const { return dir_.path() + "/trace"; }

  // Serves the demo in fast mode with `flags`, walks it and quits; the
  // replies as the client printed them.
  std::vector<json> walkWith(const std::vector<std::string>& flags) {
    std::vector<std::string> args{"--fast"};
    args.insert(args.end(), flags.begin(), flags.end());
    startRunner(args);
    std::vector<json> replies;
    if (client({"--timeout", "20", "wait"}).status != 0) {
      ADD_FAILURE() << "the runner does not answer: " << runnerErrors();
      return replies;
    }
    for (const auto& step : walk()) {
      replies.push_back(json::parse(client(step).out, nullptr, false));
    }
    client({"quit"});
    EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
    runner_ = -1;
    return replies;
  }

  Outcome report(const std::string& output) {
    return runProgram({PELMOT_BIN, "report", traceDir(), "-o", output},
                      cleanEnvironment(), dir_.path());
  }
};

TEST_F(TraceEndToEnd, OneRecordPerCommandWithItsReplyAndEventsAndNoTypedText) {
  const std::vector<json> replies =
      walkWith({"--trace", traceDir(), "--events", events_});
  ASSERT_EQ(replies.size(), walk().size());
  const std::vector<json> records = linesOf(
      slurp(traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile));
  // The run, the client's wait (a ping), the walk, the quit.
  ASSERT_EQ(records.size(), 1 + 1 + walk().size() + 1);
  EXPECT_EQ(records[0]["record"], "run");
  EXPECT_EQ(records[0]["scene"], "<built-in demo scene>");
  EXPECT_EQ(records[0]["clock"], "fast");
  EXPECT_EQ(records[1]["line"], "ping");
  double last = 0;
  for (std::size_t i = 0; i < walk().size(); ++i) {
    const json& record = records[2 + i];
    SCOPED_TRACE(record.dump().substr(0, 300));
    EXPECT_EQ(record["record"], "command");
    EXPECT_EQ(record["seq"], 2 + i);
    // As the client got it, fields' values shown by their length only.
    EXPECT_EQ(record["reply"], pelmot::tools::maskedReply(replies[i], {}));
    EXPECT_EQ(record["ms"], replies[i]["ms"]);
    EXPECT_GE(record["t"].get<double>(), last);
    last = record["t"].get<double>();
    // The screen the runner read, before and after, beside the trace.
    for (const char* when : {"before", "after"}) {
      const std::string svg = slurp(traceDir() + "/" + record.value(when, ""));
      EXPECT_NE(svg.find("<svg"), std::string::npos) << when;
    }
  }
  // The type-app lines keep their words but the text's count only.
  EXPECT_EQ(records[5]["line"], "type-app com.example.shop " + kWindow +
                                    " 0 Email [24 characters]");
  EXPECT_EQ(records[5]["typed_characters"], 24);
  EXPECT_EQ(records[13]["line"],
            "type-app com.example.browser " + kWindow + " 0 Address");
  // The events each command caused.
  const json& tap = records[3]["events"];
  ASSERT_EQ(tap.size(), 1u) << tap.dump();
  EXPECT_EQ(tap[0]["event"], "tap");
  EXPECT_EQ(tap[0]["hit"]["label"], "Allow");
  EXPECT_EQ(tap[0]["reached"], json({195, 478, 143, 44}));
  std::vector<std::string> kinds;
  for (const json& event : records[5]["events"])
    kinds.push_back(event["event"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"tap", "key", "text", "tap"}));
  EXPECT_EQ(records[5]["events"][2]["characters"], 24);
  EXPECT_EQ(records[14]["events"].size(), 10u);  // the swipe's drags
  EXPECT_EQ(records[14]["events"][0]["event"], "drag");
  EXPECT_TRUE(records[4]["events"].empty());  // a read touches nothing
  EXPECT_EQ(records[2 + kFailing]["reply"]["error"], kFailingError);

  // The event log: a first line naming the run, then the device time and
  // the number of the command on every line, in the order of the trace.
  const std::vector<json> log = linesOf(slurp(events_));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["event"], "run");
  EXPECT_EQ(log[0]["version"], PELMOT_VERSION);
  EXPECT_TRUE(log[0]["chaos"].is_null());
  std::size_t traced = 0;
  for (const json& record : records) {
    if (record.contains("events")) traced += record["events"].size();
  }
  EXPECT_EQ(log.size(), 1 + traced);
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_TRUE(log[i]["t"].is_number()) << log[i].dump();
    const json& record = records.at(log[i]["seq"].get<std::size_t>());
    EXPECT_EQ(record["seq"], log[i]["seq"]);
  }

  for (const auto& entry : fs::directory_iterator(traceDir())) {
    expectNoTypedText(entry.path().string(), slurp(entry.path().string()));
  }
  expectNoTypedText("the event log", slurp(events_));
  expectNoTypedText("the runner's errors", runnerErrors());
}

TEST_F(TraceEndToEnd, TheTraceChangesNoReply) {
  std::vector<json> plain = walkWith({});
  std::vector<json> traced = walkWith({"--trace", traceDir()});
  ASSERT_EQ(plain.size(), traced.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(steady(traced[i]), steady(plain[i])) << walk()[i][0];
  }
}

TEST_F(TraceEndToEnd, RefusesADirectoryThatHoldsATrace) {
  fs::create_directories(traceDir());
  std::ofstream(traceDir() + "/trace.jsonl") << "{}\n";
  const Outcome outcome = runProgram(
      {PELMOT_RUNNER_BIN, "--socket", socket_, "--trace", traceDir()},
      cleanEnvironment(), dir_.path());
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("holds a trace already"), std::string::npos)
      << outcome.err;
  EXPECT_EQ(slurp(traceDir() + "/trace.jsonl"), "{}\n");
}

// One entry per command, everything inside the one file, and a failed
// command's error in words.
TEST_F(TraceEndToEnd, TheReportIsOneFileWithAnEntryPerCommand) {
  walkWith({"--trace", traceDir()});
  const std::string file = dir_.path() + "/report.html";
  const Outcome made = report(file);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string html = slurp(file);
  EXPECT_EQ(occurrences(html, "<li class=\"entry ok\"") +
                occurrences(html, "<li class=\"entry failed\""),
            walk().size() + 2);
  EXPECT_EQ(occurrences(html, "<li class=\"entry failed\""), 1u);
  EXPECT_NE(html.find(std::string("<p class=\"error\">no element &apos;") +
                      "Checkout&apos;</p>"),
            std::string::npos);
  // Nothing outside the file: every source is data, no link, no URL.
  EXPECT_EQ(outsideReference(html), "");
  EXPECT_EQ(svgImages(html), 2 * walk().size());
  expectNoTypedText("the report", html);

  // To standard output without -o; a directory without a trace refused.
  const Outcome printed = runProgram({PELMOT_BIN, "report", traceDir()},
                                     cleanEnvironment(), dir_.path());
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, html);
  const Outcome none = runProgram({PELMOT_BIN, "report", dir_.path()},
                                  cleanEnvironment(), dir_.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("trace.jsonl: cannot be read"), std::string::npos)
      << none.err;
}

// Where Chromium is installed: the page it renders has every entry, each
// with its two pictures loaded, and the failed one marked.
TEST_F(TraceEndToEnd, ChromiumRendersEveryEntryAndPicture) {
  const char* chromium = "/usr/bin/chromium";
  if (::access(chromium, X_OK) != 0) {
    GTEST_SKIP() << "Chromium is not installed (" << chromium
                 << "): the report is not rendered";
  }
  walkWith({"--trace", traceDir()});
  const std::string file = dir_.path() + "/report.html";
  ASSERT_EQ(report(file).status, 0);
  std::vector<std::string> argv{chromium,
                                "--headless",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + dir_.path() + "/chromium",
                                "--virtual-time-budget=5000",
                                "--dump-dom",
                                "file://" + file};
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  const Outcome rendered = runProgram(argv, cleanEnvironment(), dir_.path());
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::string& dom = rendered.out;
  EXPECT_EQ(occurrences(dom, "<li class=\"entry ok") +
                occurrences(dom, "<li class=\"entry failed"),
            walk().size() + 2);
  EXPECT_EQ(occurrences(dom, "<li class=\"entry failed"), 1u);
  EXPECT_EQ(svgImages(dom), 2 * walk().size());
  EXPECT_NE(dom.find("no element 'Checkout'"), std::string::npos);
  // The walk, the client's wait (a ping) and the quit.
  EXPECT_NE(dom.find(std::to_string(walk().size() + 2) + " commands, 1 failed"),
            std::string::npos);
  // The large view is there, closed.
  EXPECT_EQ(occurrences(dom, "<div id=\"large\" hidden=\"\">"), 1u);
}

// A node that comes at a time of the scene and one that goes are written
// when they do, between the commands, at the scene's moment.
TEST_F(TraceEndToEnd, NodesThatComeAndGoWithTimeAreWrittenAsTheyDo) {
  const std::string scene = dir_.path() + "/timed.json";
  std::ofstream(scene) << R"({"apps": [{"bundle": "com.example.shop",
    "tree": [
      {"type": "button", "label": "Soon", "frame": [20, 100, 100, 40],
       "after": 0.2},
      {"type": "staticText", "label": "Briefly", "frame": [20, 200, 100, 40],
       "until": 0.3}]}]})";
  startRunner({"--scene", scene, "--trace", traceDir()});
  ASSERT_EQ(client({"--timeout", "20", "wait"}).status, 0) << runnerErrors();
  // Long enough on the real clock for both moments to pass, and for the
  // trace to see them without a command to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::string file =
      traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile;
  std::vector<json> records = linesOf(slurp(file));
  ASSERT_GE(records.size(), 4u) << slurp(file);
  EXPECT_EQ(records[2]["record"], "event");
  EXPECT_FALSE(records[2].contains("events"));
  EXPECT_EQ(records[2]["event"]["event"], "appear");
  EXPECT_EQ(records[2]["event"]["node"]["label"], "Soon");
  EXPECT_EQ(records[2]["t"], 0.2);
  EXPECT_EQ(records[3]["event"]["event"], "vanish");
  EXPECT_EQ(records[3]["event"]["node"]["label"], "Briefly");
  EXPECT_EQ(records[3]["t"], 0.3);
  ASSERT_EQ(
      client({"tap-app", "com.example.shop", kWindow, "0", "Soon"}).status, 0);
  client({"quit"});
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;
  records = linesOf(slurp(file));
  // The run, the ping, the two changes, the tap, the quit.
  ASSERT_EQ(records.size(), 6u) << slurp(file);
  EXPECT_EQ(records[4]["events"][0]["hit"]["label"], "Soon");
}

// The lines a trace keeps, by command.
TEST(TraceLines, TheTextToTypeIsReplacedByItsCount) {
  struct Case {
    std::string line, kept;
    std::optional<std::size_t> characters;
  };
  const std::vector<Case> cases = {
      {"type-app a 0,0,1,1 0 Email ada%40x.org",
       "type-app a 0,0,1,1 0 Email "
       "[9 characters]",
       9},
      {"type-app a 0,0,1,1 0 Email %C3%A9",
       "type-app a 0,0,1,1 0 Email "
       "[1 character]",
       1},
      {"type-app a 0,0,1,1 0 Email", "type-app a 0,0,1,1 0 Email", {}},
      // Not decodable: counted as sent; a word too many is masked too.
      {"type-app a w 0 L %zz", "type-app a w 0 L [3 characters]", 3},
      {"type-app a w 0 L one two",
       "type-app a w 0 L [3 characters] "
       "[3 characters]",
       3},
      {"tap-app a 0,0,1,1 0 secret", "tap-app a 0,0,1,1 0 secret", {}},
      {"ping", "ping", {}},
  };
  for (const Case& c : cases) {
    const pelmot::tools::MaskedLine masked = pelmot::tools::maskedLine(c.line);
    EXPECT_EQ(masked.line, c.kept) << c.line;
    EXPECT_EQ(masked.characters, c.characters) << c.line;
  }
}

// Masked where a text was typed: a field's value that holds it (or a part
// of it, as a field that took only some), an element whose label is it;
// never inside other words, keys or errors. Bullets keep the length.
TEST(TraceLines, RepliesMaskATypedTextWhereAFieldHoldsIt) {
  struct Case {
    const char* what;
    json element, kept;
  };
  const std::string six = "\u2022\u2022\u2022\u2022\u2022\u2022";
  const std::vector<Case> cases = {
      {"the typed text",
       {{"type", "field"}, {"value", "s3cret"}},
       {{"type", "field"}, {"value", six}}},
      {"more around it",
       {{"type", "field"}, {"value", "a s3cret b"}},
       {{"type", "field"}, {"value", "\u2022\u2022" + six + "\u2022\u2022"}}},
      {"a part taken",
       {{"type", "field"}, {"value", "s3cr"}},
       {{"type", "field"}, {"value", "\u2022\u2022\u2022\u2022"}}},
      {"by characters",
       {{"type", "field"}, {"value", "\u00e9t\u00e9"}},
       {{"type", "field"}, {"value", "\u2022\u2022\u2022"}}},
      {"a preset value",
       {{"type", "field"}, {"value", "example.com"}},
       {{"type", "field"}, {"value", "example.com"}}},
      {"a label that is it",
       {{"type", "text"}, {"label", "s3cret"}},
       {{"type", "text"}, {"label", six}}},
      {"a label that holds it",
       {{"type", "text"}, {"label", "s3cret shown"}},
       {{"type", "text"}, {"label", "s3cret shown"}}},
      {"a text's value",
       {{"type", "text"}, {"value", "s3cret"}},
       {{"type", "text"}, {"value", "s3cret"}}},
  };
  for (const Case& c : cases) {
    const json reply{{"ok", true}, {"elements", {c.element}}};
    const json masked =
        pelmot::tools::maskedReply(reply, {"s3cret", "\u00e9t\u00e9"});
    EXPECT_EQ(masked, (json{{"ok", true}, {"elements", {c.kept}}})) << c.what;
  }
  // Nothing but elements is touched: keys and sentences stay whole, a
  // one-letter text included.
  const json other{{"ok", false},
                   {"error", "no field 'a' in the app"},
                   {"elements", {{{"type", "field"}, {"label", "name"}}}}};
  EXPECT_EQ(pelmot::tools::maskedReply(other, {"a"}), other);
  EXPECT_EQ(pelmot::tools::maskedReply(other, {}), other);
}

}  // namespace

namespace {

// The trace itself, driven as the runner drives it, on the virtual clock.
class TraceRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = pelmot::testing::deviceFor(R"({"apps": [
      {"bundle": "com.example.shop", "tree": [
        {"type": "button", "label": "Go", "frame": [20, 100, 100, 40]}]}]})");
    ASSERT_TRUE(device_);
    auto trace =
        pelmot::tools::CommandTrace::open(*device_, traceDir(), json::object());
    ASSERT_OK(trace);
    trace_ = std::move(*trace);
  }

  std::string traceDir() const { return dir_.path() + "/trace"; }

  void answer(std::uint64_t sequence, const std::string& line,
              const std::string& reply) {
    const pelmot::runner::Answered answered{
        sequence, line, false, device_->clock().now(), 1, reply};
    trace_->answered(answered);
  }

  // The records written so far, by number.
  std::map<std::uint64_t, json> written() {
    trace_->flush();
    std::map<std::uint64_t, json> records;
    for (const json& record : linesOf(slurp(
             traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile))) {
      if (record.contains("seq")) records[record["seq"]] = record;
    }
    return records;
  }

  pelmot::testing::TempDir dir_{"pelmot-trace-records"};
  std::unique_ptr<pelmot::platform::sim::SimDevice> device_;
  std::unique_ptr<pelmot::tools::CommandTrace> trace_;
};

// A command given up while its body runs is written once the body ends, not
// when the runner stops; one answered busy, whose body never began, is
// written at once and did not run, which is no unfinished run.
TEST_F(TraceRecords, GivenUpAndBusyCommandsAreWrittenAtOnce) {
  trace_->bodyStarts(1, "read-app com.example.shop 0,0,390,844");
  answer(1, "read-app com.example.shop 0,0,390,844",
         R"({"ok":false,"error":"gave up","gave_up":true})");
  answer(2, "read-app com.example.shop 0,0,390,844",
         R"({"ok":false,"busy":true,"error":"busy"})");
  std::map<std::uint64_t, json> records = written();
  ASSERT_EQ(records.count(2), 1u);
  EXPECT_EQ(records[2]["ran"], false);
  EXPECT_FALSE(records[2].contains("unfinished")) << records[2].dump();
  EXPECT_FALSE(records[2].contains("before"));
  EXPECT_EQ(records.count(1), 0u) << "written while its body runs";

  trace_->bodyEnded(1);
  records = written();
  ASSERT_EQ(records.count(1), 1u) << "not written when its body ended";
  EXPECT_EQ(records[1]["ran"], true);
  EXPECT_FALSE(records[1].contains("unfinished"));
  EXPECT_EQ(records[1]["reply"]["gave_up"], true);
  for (const char* when : {"before", "after"}) {
    EXPECT_EQ(records[1].value(when, ""),
              "000001-" + std::string(when) + ".svg")
        << records[1].dump();
  }
}

// A command answered before its body began (given up while it waited) is
// written at once as a command that did not run; its body, when it comes,
// is a record of its own: the late body, with the line masked as the
// command's, the events it caused and its pictures.
TEST_F(TraceRecords, ABodyBegunAfterItsAnswerIsWrittenAsALateBody) {
  const std::string line = "type-app com.example.shop 0,0,390,844 0 Go abc";
  answer(1, line, R"({"ok":false,"error":"gave up","gave_up":true})");
  trace_->flush();
  const std::string file =
      traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile;
  std::vector<json> records = linesOf(slurp(file));
  ASSERT_EQ(records.size(), 2u) << slurp(file);
  EXPECT_EQ(records[1]["record"], "command");
  EXPECT_EQ(records[1]["seq"], 1);
  EXPECT_EQ(records[1]["ran"], false);

  trace_->bodyStarts(1, line);
  pelmot::testing::tapAt(*device_->application("com.example.shop"), 70, 120);
  trace_->bodyEnded(1);
  trace_->flush();
  records = linesOf(slurp(file));
  ASSERT_EQ(records.size(), 3u) << slurp(file);
  const json& late = records[2];
  EXPECT_EQ(late["record"], "late body");
  EXPECT_EQ(late["seq"], 1);
  EXPECT_EQ(late["line"],
            "type-app com.example.shop 0,0,390,844 0 Go [3 characters]");
  EXPECT_EQ(late["ran"], true);
  EXPECT_FALSE(late.contains("unfinished"));
  EXPECT_FALSE(late.contains("reply"));
  ASSERT_EQ(late["events"].size(), 1u) << late.dump();
  EXPECT_EQ(late["events"][0]["event"], "tap");
  EXPECT_EQ(late["events"][0]["hit"]["label"], "Go");
  EXPECT_EQ(late.value("before", ""), "000001-before.svg");
  EXPECT_EQ(late.value("after", ""), "000001-after.svg");
}

// The texts kept for masking are bounded: the latest few typed, and those
// a field on the screen still holds; an old one no field holds is let go.
TEST_F(TraceRecords, TheTextsToMaskAreTheLatestAndThoseFieldsHold) {
  auto device = pelmot::testing::deviceFor(R"({"apps": [
    {"bundle": "com.example.shop", "tree": [
      {"type": "textField", "label": "Name", "value": "on screen",
       "frame": [20, 100, 300, 40]}]}]})");
  ASSERT_TRUE(device);
  const std::string dir = dir_.path() + "/bounded";
  auto opened = pelmot::tools::CommandTrace::open(*device, dir, json::object());
  ASSERT_OK(opened);
  pelmot::tools::CommandTrace& trace = **opened;
  const auto run = [&](std::uint64_t seq, const std::string& line,
                       const std::string& reply) {
    trace.bodyStarts(seq, line);
    trace.bodyEnded(seq);
    const pelmot::runner::Answered answered{
        seq, line, false, device->clock().now(), 1, reply};
    trace.answered(answered);
  };
  const std::string typeApp = "type-app com.example.shop 0,0,390,844 0 Name ";
  run(1, typeApp + "on%20screen", R"({"ok":true})");
  run(2, typeApp + "gone", R"({"ok":true})");
  for (std::uint64_t seq = 3; seq <= 12; ++seq) {
    run(seq, typeApp + "t" + std::to_string(seq), R"({"ok":true})");
  }
  run(13, "read-app com.example.shop 0,0,390,844",
      R"({"ok":true,"elements":[)"
      R"({"type":"field","label":"A","value":"on screen"},)"
      R"({"type":"field","label":"B","value":"gone"},)"
      R"({"type":"field","label":"C","value":"t12"}]})");
  opened->reset();
  const std::vector<json> records = linesOf(slurp(dir + "/trace.jsonl"));
  ASSERT_EQ(records.size(), 14u);
  const json& elements = records[13]["reply"]["elements"];
  EXPECT_EQ(elements[0]["value"], pelmot::tools::bullets("on screen"));
  EXPECT_EQ(elements[1]["value"], "gone");
  EXPECT_EQ(elements[2]["value"], pelmot::tools::bullets("t12"));
}

// Past the bound on pictures waiting to be drawn, a command's pictures are
// skipped and its record says which; below it they are drawn.
TEST_F(TraceRecords, PicturesPastTheBoundAreSkippedAndSaidSo) {
  const std::string dir = dir_.path() + "/small";
  auto small = pelmot::tools::CommandTrace::open(*device_, dir, json::object(),
                                                 /*queuedMost=*/1);
  ASSERT_OK(small);
  (*small)->bodyStarts(1, "read-app com.example.shop 0,0,390,844");
  (*small)->bodyEnded(1);
  const pelmot::runner::Answered answered{
      1, "read", false, device_->clock().now(), 1, R"({"ok":true})"};
  (*small)->answered(answered);
  small->reset();
  const std::vector<json> records = linesOf(slurp(dir + "/trace.jsonl"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["pictures_skipped"],
            json({"000001-before.svg", "000001-after.svg"}));
  EXPECT_EQ(records[1]["skipped_because"],
            "too many pictures were waiting to be drawn");
  EXPECT_FALSE(records[1].contains("before"));
  EXPECT_FALSE(fs::exists(dir + "/000001-before.svg"));
  // The fixture's trace, with the bound as the runner has it, draws them.
  trace_->bodyStarts(1, "read");
  trace_->bodyEnded(1);
  answer(1, "read", R"({"ok":true})");
  EXPECT_EQ(written()[1].value("before", ""), "000001-before.svg");
}

// Stopped with many pictures still to draw, the trace ends soon and writes
// every record all the same, saying which pictures it left out.
TEST_F(TraceRecords, AStopWithPicturesWaitingEndsSoonAndKeepsEveryRecord) {
  constexpr std::uint64_t kCommands = 3000;
  for (std::uint64_t seq = 1; seq <= kCommands; ++seq) {
    trace_->bodyStarts(seq, "read-app com.example.shop 0,0,390,844");
    trace_->bodyEnded(seq);
    answer(seq, "read-app com.example.shop 0,0,390,844", R"({"ok":true})");
  }
  const auto start = std::chrono::steady_clock::now();
  trace_.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // The bound is the trace's own; this leaves room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(10));
  std::size_t commands = 0, skipped = 0;
  for (const json& record : linesOf(
           slurp(traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile))) {
    if (record.value("record", "") != "command") continue;
    ++commands;
    if (record.contains("pictures_skipped")) {
      ++skipped;
      EXPECT_EQ(record["skipped_because"],
                "the runner stopped before it was drawn");
      EXPECT_FALSE(record.contains("after"));
    }
  }
  EXPECT_EQ(commands, kCommands);
  EXPECT_GT(skipped, 0u);
}

}  // namespace

namespace {

using pelmot::picture::testing::XmlReader;

// What can be planted at a name the trace writes, and what must stay of it.
struct Planted {
  const char* what;
  // Plants it at `path`; `outside` is a file beside the trace's folder.
  void (*plant)(const std::string& path, const std::string& outside);
};

const std::vector<Planted>& plantings() {
  static const std::vector<Planted> all = {
      {"a link to a file outside",
       [](const std::string& path, const std::string& outside) {
         fs::create_symlink(outside, path);
       }},
      {"a dangling link",
       [](const std::string& path, const std::string& outside) {
         fs::create_symlink(outside + ".made", path);
       }},
      {"a named pipe",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       }},
  };
  return all;
}

// The runner never writes through what lies in its trace's folder: a folder
// that holds anything of a trace is refused at the start, and a name taken
// while it runs is left alone (its picture skipped, its record saying so),
// with `quit` ending the runner at once even on a pipe.
TEST_F(TraceEndToEnd, WritesThroughNothingPlantedInItsFolder) {
  const std::string outside = dir_.path() + "/outside.txt";
  const std::string kept = "not the trace's\n";
  for (const Planted& planted : plantings()) {
    SCOPED_TRACE(planted.what);
    for (const char* name : {"trace.jsonl", "000002-before.svg"}) {
      fs::remove_all(traceDir());
      fs::create_directories(traceDir());
      std::ofstream(outside) << kept;
      planted.plant(traceDir() + "/" + name, outside);
      const Outcome refused = runProgram(
          {PELMOT_RUNNER_BIN, "--socket", socket_, "--trace", traceDir()},
          cleanEnvironment(), dir_.path());
      EXPECT_EQ(refused.status, 2) << name;
      EXPECT_NE(refused.err.find("holds a trace already (" + std::string(name)),
                std::string::npos)
          << refused.err;
      EXPECT_EQ(slurp(outside), kept);
      EXPECT_FALSE(fs::exists(outside + ".made"));
    }
  }

  fs::remove_all(traceDir());
  std::ofstream(outside) << kept;
  startRunner({"--fast", "--trace", traceDir()});
  ASSERT_EQ(client({"--timeout", "20", "wait"}).status, 0) << runnerErrors();
  const std::string file =
      traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile;
  // The client's wait is the first command (a ping), so the next are 2...;
  // its record is written on the trace's own thread.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (linesOf(slurp(file)).size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(linesOf(slurp(file)).size(), 2u) << slurp(file);
  for (std::size_t i = 0; i < plantings().size(); ++i) {
    const std::string seq = std::to_string(2 + i);
    plantings()[i].plant(traceDir() + "/00000" + seq + "-after.svg", outside);
  }
  for (std::size_t i = 0; i < plantings().size(); ++i) {
    EXPECT_EQ(client({"read-app", "com.example.shop", kWindow}).status, 0);
  }
  // A runner held by a pipe would not end at all.
  client({"quit"});
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;
  EXPECT_EQ(slurp(outside), kept);
  EXPECT_FALSE(fs::exists(outside + ".made"));
  const std::vector<json> records = linesOf(slurp(file));
  ASSERT_EQ(records.size(), 2 + plantings().size() + 1) << slurp(file);
  for (std::size_t i = 0; i < plantings().size(); ++i) {
    const json& record = records[2 + i];
    SCOPED_TRACE(plantings()[i].what);
    EXPECT_FALSE(record.contains("after")) << record.dump();
    EXPECT_EQ(record.value("before", ""),
              "00000" + std::to_string(2 + i) + "-before.svg");
    EXPECT_EQ(record["pictures_skipped"],
              json({"00000" + std::to_string(2 + i) + "-after.svg"}));
    EXPECT_EQ(record["skipped_because"], "it could not be written");
  }
  EXPECT_NE(runnerErrors().find("the trace cannot be written to"),
            std::string::npos)
      << runnerErrors();
}

// A typed text is masked where fields hold it and nowhere else: a one-letter
// text leaves every record's words whole (the report counts every command)
// and markup as it is (every picture reads as XML); a text of XML's own
// characters shows in no picture, escaped or not.
TEST_F(TraceEndToEnd, ATypedTextIsMaskedOnlyWhereAFieldHoldsIt) {
  for (const std::string typed : {"a", "<a&\"b'>"}) {
    SCOPED_TRACE(typed);
    fs::remove_all(traceDir());
    startRunner({"--fast", "--trace", traceDir()});
    ASSERT_EQ(client({"--timeout", "20", "wait"}).status, 0) << runnerErrors();
    const std::vector<pelmot::testing::Step> steps = {
        {"tap", "0", "Allow"},
        {"type-app", "com.example.shop", kWindow, "0", "Email", typed},
        {"read-app", "com.example.shop", kWindow},
        {"tap-app", "com.example.shop", kWindow, "0", "Sign in"},
        {"type-app", "com.example.shop", kWindow, "0", "Email"},
        {"--raw", "tap-app com.example.shop"},
    };
    std::vector<json> replies;
    for (const auto& step : steps) {
      replies.push_back(json::parse(client(step).out, nullptr, false));
    }
    client({"quit"});
    ASSERT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
    runner_ = -1;
    ASSERT_EQ(replies[1]["ok"], true) << replies[1].dump();
    const std::vector<json> records = linesOf(
        slurp(traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile));
    ASSERT_EQ(records.size(), 1 + 1 + steps.size() + 1);
    for (std::size_t i = 1; i < records.size(); ++i) {
      EXPECT_EQ(records[i]["record"], "command") << records[i].dump();
    }
    EXPECT_EQ(records[3]["line"],
              "type-app com.example.shop " + kWindow + " 0 Email [" +
                  std::to_string(typed.size()) +
                  (typed.size() == 1 ? " character]" : " characters]"));
    // The field that holds it, by its length; its label and the rest whole.
    const json& read = records[4]["reply"];
    EXPECT_EQ(read, pelmot::tools::maskedReply(replies[2], {typed}));
    bool found = false;
    for (const json& element : read["elements"]) {
      if (element.value("label", "") != "Email") continue;
      found = true;
      EXPECT_EQ(element["value"], pelmot::tools::bullets(typed));
    }
    EXPECT_TRUE(found) << read.dump();
    // A usage error's synopsis, its letters untouched.
    EXPECT_EQ(records[7]["reply"]["error"], replies[5]["error"]);
    EXPECT_EQ(replies[5]["error"].get<std::string>().substr(0, 9), "tap-app <");

    const std::string page = dir_.path() + "/report.html";
    ASSERT_EQ(report(page).status, 0);
    const std::string html = slurp(page);
    const std::size_t counts = html.find("<span class=\"counts\">");
    const auto failed = std::count_if(
        replies.begin(), replies.end(),
        [](const json& reply) { return reply.value("ok", false) != true; });
    EXPECT_EQ(html.substr(counts, html.find('<', counts + 1) - counts),
              "<span class=\"counts\">" + std::to_string(steps.size() + 2) +
                  " commands, " + std::to_string(failed) + " failed");
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(traceDir())) {
      if (entry.path().extension() != ".svg") continue;
      ++pictures;
      const std::string svg = slurp(entry.path().string());
      XmlReader reader(svg);
      EXPECT_TRUE(reader.read()) << entry.path() << ": " << reader.error();
      if (typed.size() > 1) {
        EXPECT_EQ(svg.find(pelmot::picture::escapeXml(typed)),
                  std::string::npos)
            << entry.path();
        EXPECT_EQ(svg.find(typed), std::string::npos) << entry.path();
      }
    }
    EXPECT_EQ(pictures, 2 * steps.size());
    // After the command that typed it, the field shows its bullets.
    const std::string after = slurp(traceDir() + "/000003-after.svg");
    EXPECT_NE(after.find(pelmot::tools::bullets(typed)), std::string::npos);
  }
}

}  // namespace

namespace {

// What a picture of the trace draws of each node: a secure field's value
// never, a field's value that holds a typed text by its length, a node
// whose label is one likewise; all else as captured.
TEST(TraceLines, PicturesMaskSecureFieldsAndWhatFieldsHold) {
  using pelmot::platform::ElementType;
  using pelmot::platform::Snapshot;
  struct Case {
    const char* what;
    ElementType type;
    std::string label, value;
    std::string shownLabel, shownValue;
  };
  const std::string six = pelmot::tools::bullets("s3cret");
  const std::vector<Case> cases = {
      {"a secure field", ElementType::kSecureTextField, "Password", "hunter2",
       "Password", pelmot::tools::bullets("hunter2")},
      {"a field holding it", ElementType::kTextField, "Email", "s3cret",
       "Email", six},
      {"a preset field", ElementType::kSearchField, "Address", "example.com",
       "Address", "example.com"},
      {"a text that is it", ElementType::kStaticText, "s3cret", "", six, ""},
      {"a text holding it", ElementType::kStaticText, "s3cret shown", "",
       "s3cret shown", ""},
  };
  pelmot::picture::sim::SceneView view;
  pelmot::picture::sim::AppView app;
  app.snapshot = Snapshot{};
  for (const Case& c : cases) {
    Snapshot node;
    node.elementType = c.type;
    node.label = c.label;
    if (!c.value.empty()) node.value = c.value;
    app.snapshot->children.push_back(node);
  }
  view.apps.push_back(std::move(app));
  pelmot::tools::maskView(view, {"s3cret"});
  const auto& nodes = view.apps[0].snapshot->children;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string* value = nodes[i].textValue();
    EXPECT_EQ(nodes[i].label, cases[i].shownLabel) << cases[i].what;
    EXPECT_EQ(value ? *value : "", cases[i].shownValue) << cases[i].what;
  }
}

}  // namespace

namespace {

// What a runner killed while writing leaves: pelmot report shows the
// records before the cut one and says so on its standard error and in the
// page.
TEST_F(TraceEndToEnd, TheReportOfACutTraceSaysItWasCut) {
  walkWith({"--trace", traceDir()});
  const std::string file =
      traceDir() + "/" + pelmot::tools::CommandTrace::kTraceFile;
  const std::string whole = slurp(file);
  const std::size_t last = whole.rfind('\n', whole.size() - 2) + 1;
  std::ofstream(file, std::ios::trunc)
      << whole.substr(0, last + (whole.size() - last) / 2);
  const std::string page = dir_.path() + "/report.html";
  const Outcome made = report(page);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string said = "the last record was cut off; it is left out";
  EXPECT_NE(made.err.find(said), std::string::npos) << made.err;
  const std::string html = slurp(page);
  EXPECT_NE(html.find(said), std::string::npos);
  // Every command but the cut one (the quit).
  EXPECT_NE(html.find(std::to_string(walk().size() + 1) + " commands"),
            std::string::npos);
}

}  // namespace
