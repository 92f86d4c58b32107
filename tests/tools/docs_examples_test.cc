// The examples of the README and docs/protocol.md, run as they are written:
// each `console` block's `$` lines go through bash, in order, against a
// runner started where the page starts one, and what the page shows after
// a command is what the command prints (a reply's "ms", "pid" and the
// times of its marks aside, which vary). The page's table of commands is held
// to the protocol table, and the reference's table of record kinds to the
// kinds the runner writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command/protocol.h"
#include "platform/record_kinds.h"
#include "runner/work.h"
#include "tests/support/child_process.h"
#include "tests/support/processes.h"

namespace {

using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using Outcome = pelmot::testing::ProgramOutcome;

// A `$` line of a console block and what the page shows after it.
struct Step {
  std::string command;
  std::string shown;  // the lines up to the next `$` line, each with "\n"
  int line = 0;       // in the page, for the failure message
};

std::vector<Step> consoleSteps(const std::string& page) {
  std::vector<Step> steps;
  std::istringstream in(page);
  std::string text;
  bool inside = false;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!inside) {
      inside = text == "```console";
      continue;
    }
    if (text == "```") {
      inside = false;
    } else if (text.rfind("$ ", 0) == 0) {
      steps.push_back({text.substr(2), "", number});
    } else if (!steps.empty()) {
      steps.back().shown += text + "\n";
    }
  }
  return steps;
}

// A reply without what varies from run to run: "ms", "pid", and the
// milliseconds at the end of each progress mark (in fast mode the clock
// runs with the real one between its jumps).
nlohmann::json steady(nlohmann::json reply) {
  if (!reply.is_object()) return reply;
  reply.erase("ms");
  reply.erase("pid");
  // An event log line's device time counts real work between commands.
  reply.erase("t");
  if (reply.contains("marks") && reply["marks"].is_array()) {
    for (auto& mark : reply["marks"]) {
      if (!mark.is_string()) continue;
      const std::string text = mark.get<std::string>();
      mark = text.substr(0, text.find_last_not_of("0123456789") + 1);
    }
  }
  return reply;
}

// What the page shows as JSON: one value (a reply, also laid out over
// several lines), else one value a line (lines of an event log).
std::vector<nlohmann::json> jsonShown(const std::string& text) {
  const auto whole = nlohmann::json::parse(text, nullptr, false);
  if (!whole.is_discarded()) return {steady(whole)};
  std::vector<nlohmann::json> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    values.push_back(steady(nlohmann::json::parse(line, nullptr, false)));
  }
  return values;
}

class DocsExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"scenes", "docs"}) {
      std::filesystem::create_directory_symlink(
          std::string(PELMOT_SOURCE_DIR) + "/" + folder, dir_ + "/" + folder);
    }
  }
  void TearDown() override { stopRunner(); }

  // `command` through bash in the example's directory, with the programs
  // on the PATH and the default socket in that directory.
  Outcome shell(const std::string& command) {
    const std::string tools =
        std::filesystem::path(PELMOT_BIN).parent_path().string();
    return pelmot::testing::runProgram(
        {"/bin/bash", "-c",
         "cd '" + dir_ + "' && export XDG_RUNTIME_DIR='" + dir_ + "' PATH='" +
             tools + "':\"$PATH\" && " + command},
        cleanEnvironment(), dir_);
  }

  // A runner in the background as the page starts one (`make run` serves
  // the demo), in fast mode so that the examples cost no waiting.
  void startRunner(std::string command) {
    stopRunner();
    if (command.rfind("make run", 0) == 0) command = "pelmot-runner";
    if (!command.empty() && command.back() == '&') command.pop_back();
    if (command.find("--fast") == std::string::npos) command += " --fast";
    const std::string tools =
        std::filesystem::path(PELMOT_BIN).parent_path().string();
    runner_ = std::make_unique<pelmot::testing::RunnerChild>();
    ASSERT_TRUE(
        runner_->start({"/bin/bash", "-c",
                        "cd '" + dir_ + "' && export XDG_RUNTIME_DIR='" + dir_ +
                            "' && exec '" + tools + "'/" + command},
                       cleanEnvironment()));
    ASSERT_EQ(shell("pelmot --timeout 20 wait").status, 0)
        << command << ": " << runner_->errors();
  }

  // As a host ends it: quit on the socket it said it serves, then signals
  // only when that does not end it.
  void stopRunner() {
    if (!runner_) return;
    EXPECT_EQ(runner_->stop(runner_->servingPath()), 0) << runner_->errors();
    runner_.reset();
  }

  void runPage(const std::string& name) {
    const std::vector<Step> steps =
        consoleSteps(slurp(std::string(PELMOT_SOURCE_DIR) + "/" + name));
    ASSERT_FALSE(steps.empty()) << name;
    int lastStatus = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(name + ":" + std::to_string(step.line) + ": " +
                   step.command);
      const std::string& command = step.command;
      if (command.rfind("make run", 0) == 0 ||
          command.rfind("pelmot-runner", 0) == 0) {
        startRunner(command);
        continue;
      }
      if (command == "echo $?") {
        EXPECT_EQ(std::to_string(lastStatus) + "\n", step.shown);
        continue;
      }
      if (command.rfind("export ", 0) == 0 || command.rfind("cd ", 0) == 0) {
        continue;  // the example's shell is set up by `shell`
      }
      const Outcome outcome = shell(command);
      lastStatus = outcome.status;
      if (step.shown.empty()) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
      } else if (step.shown[0] == '{') {
        EXPECT_EQ(jsonShown(outcome.out), jsonShown(step.shown))
            << "what it printed: " << outcome.out << outcome.err;
        if (command.rfind("pelmot ", 0) == 0) {
          EXPECT_NE(outcome.out.find("\"ms\":"), std::string::npos);
        }
      } else {
        EXPECT_EQ(outcome.out, step.shown) << outcome.err;
      }
    }
  }

  pelmot::testing::TempDir temp_{"pelmot-docs"};
  const std::string dir_ = temp_.path();
  std::unique_ptr<pelmot::testing::RunnerChild> runner_;
};

TEST_F(DocsExamples, TheProtocolPagesExamplesAreTheRunnersReplies) {
  runPage("docs/protocol.md");
}

TEST_F(DocsExamples, TheReadmesQuickStartWorksInTheOrderShown) {
  runPage("README.md");
}

// The EXAMPLES of each manual page are the README's: each example's
// command line is one the README shows, as a `$` line or an indented one.
TEST_F(DocsExamples, TheManualPagesExamplesAreTheReadmes) {
  const std::string readme =
      slurp(std::string(PELMOT_SOURCE_DIR) + "/README.md");
  for (const std::string program :
       {PELMOT_BIN, PELMOT_RUNNER_BIN, PELMOT_SCENE_BIN}) {
    SCOPED_TRACE(program);
    const Outcome page = pelmot::testing::runProgram({program, "--manual-page"},
                                                     cleanEnvironment(), dir_);
    ASSERT_EQ(page.status, 0);
    const std::size_t start = page.out.find(".SH EXAMPLES\n.nf\n");
    ASSERT_NE(start, std::string::npos) << page.out;
    std::istringstream lines(page.out.substr(
        start + 17, page.out.find("\n.fi", start) - start - 17));
    int examples = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == ' ') continue;  // what it does
      std::string plain;                             // the line as man shows it
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char next = line[++i];
          if (next == '-') plain += '-';
          if (next == 'e') plain += '\\';
          continue;  // "\&" is nothing
        }
        plain += line[i];
      }
      ++examples;
      EXPECT_TRUE(readme.find("\n$ " + plain + "\n") != std::string::npos ||
                  readme.find("\n    " + plain + "\n") != std::string::npos)
          << plain;
    }
    EXPECT_GE(examples, 3);
  }
}

// Each word's synopsis and limit as the table of the protocol page gives
// them, and the busy reply as the runner builds it.
TEST_F(DocsExamples, TheProtocolPageSaysWhatTheTableSays) {
  const std::string page =
      slurp(std::string(PELMOT_SOURCE_DIR) + "/docs/protocol.md");
  for (const pelmot::command::CommandRow& row : pelmot::command::protocol()) {
    SCOPED_TRACE(std::string(row.word));
    const std::string limit =
        row.limit > 0 ? std::to_string(static_cast<int>(row.limit)) + " s"
                      : "none";
    EXPECT_NE(page.find("| `" + row.synopsis() + "` | " + limit + " |"),
              std::string::npos);
    for (std::size_t k = 0; k < row.arguments.size(); ++k) {
      if (!row.arguments[k].encoded()) continue;
      EXPECT_NE(page.find("| `" + std::string(row.word) + "` | "),
                std::string::npos);
    }
  }
  nlohmann::json busy = pelmot::runner::Work::busyReply("read-app", 0.4);
  busy["ms"] = 0;
  EXPECT_NE(page.find("    " + busy.dump() + "\n"), std::string::npos)
      << busy.dump();
}

// The reference's table of the event log's and the trace's kinds has one
// row for each kind the runner writes, with the keys that name it, and no
// row for a kind it does not write.
TEST_F(DocsExamples, TheReferenceListsEveryRecordKind) {
  using pelmot::platform::RecordKind;
  const std::string page =
      slurp(std::string(PELMOT_SOURCE_DIR) + "/docs/reference.md");
  const std::string header = "| Kind | Named under |";
  const std::size_t start = page.find("\n" + header);
  ASSERT_NE(start, std::string::npos) << "no table headed " << header;
  // Each row's first two cells, after the header and its rule.
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(page.substr(start + 1));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("| ", 0) == 0) {
    const std::size_t second = line.find(" | ", 2);
    const std::size_t third = line.find(" | ", second + 3);
    ASSERT_NE(third, std::string::npos) << line;
    rows.emplace_back(line.substr(2, second - 2),
                      line.substr(second + 3, third - second - 3));
  }
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const RecordKind kind : pelmot::platform::recordKinds()) {
    const bool event = pelmot::platform::namedAsEvent(kind);
    const bool record = pelmot::platform::namedAsRecord(kind);
    std::string keys;
    if (event) keys = "`" + std::string(pelmot::platform::kEventKey) + "`";
    if (event && record) keys += ", ";
    if (record) keys += "`" + std::string(pelmot::platform::kRecordKey) + "`";
    kinds.emplace_back(
        "`" + std::string(pelmot::platform::recordKindName(kind)) + "`", keys);
  }
  EXPECT_EQ(rows, kinds);
}

}  // namespace
