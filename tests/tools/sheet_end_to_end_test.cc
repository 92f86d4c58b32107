// The sheet commands through the real programs, on a system root whose
// tables were crafted against the property-list readers: the runner reads
// them while answering `read-sheet` and must go on serving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/crafted_lists.h"
#include "tests/support/processes.h"
#include "tests/support/runner_process.h"

namespace {

namespace fs = std::filesystem;
using pelmot::testing::slurp;
using Outcome = pelmot::testing::ProgramOutcome;

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The environment for the programs, with no system root of its own so that
// the scene's is used.
std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (const std::string& entry : pelmot::testing::cleanEnvironment()) {
    if (entry.starts_with("SIMULATOR_ROOT=") ||
        entry.starts_with("IPHONE_SIMULATOR_ROOT=")) {
      continue;
    }
    env.push_back(entry);
  }
  return env;
}

class SheetEndToEnd : public pelmot::testing::RunnerProcessTest {
 protected:
  SheetEndToEnd() : RunnerProcessTest("pelmot-sheet-e2e") {}

  void start(const std::string& scene) {
    startRunner({"--scene", scene}, environment());
  }
  Outcome client(const std::vector<std::string>& args) {
    return RunnerProcessTest::client(args, environment());
  }
};

TEST_F(SheetEndToEnd, CraftedTablesInTheSystemRootLeaveReadSheetNormal) {
  ASSERT_FALSE(dir_.path().empty());
  using pelmot::testing::kStackBreakingLevels;
  // Every table and Info.plist the not-now titles are read from is crafted,
  // except the German table of PasswordManagerUI.
  const fs::path frameworks =
      fs::path(dir_.path()) / "root/System/Library/PrivateFrameworks";
  writeFile(frameworks / "AutoFillUI.framework/Info.plist",
            pelmot::testing::nestedAfterOpenComment(kStackBreakingLevels));
  writeFile(frameworks / "AutoFillUI.framework/de.lproj/Localizable.strings",
            pelmot::testing::nestedBehindSlashAttributes(kStackBreakingLevels));
  writeFile(frameworks / "PasswordManagerUI.framework/Info.plist",
            pelmot::testing::fanOutList());
  writeFile(
      frameworks / "PasswordManagerUI.framework/de.lproj/Localizable.strings",
      "\"Not Now\" = \"Nicht jetzt\";\n");
  const std::string scene = dir_.path() + "/scene.json";
  writeFile(scene, R"({
    "languages": ["de-DE"], "system_root": "root",
    "apps": [{"bundle": "com.example.shop", "tree": [
      {"type": "sheet", "label": "Passwort sichern?",
       "frame": [0, 400, 390, 444], "children": [
        {"type": "button", "label": "Sichern", "frame": [20, 440, 350, 40]},
        {"type": "button", "label": "Nicht jetzt",
         "frame": [20, 490, 350, 40]}]}]}]})");
  start(scene);

  const Outcome waited = client({"wait"});
  ASSERT_EQ(waited.status, 0) << waited.out << "runner: " << runnerErrors();
  const Outcome read = client({"read-sheet", "com.example.shop"});
  EXPECT_EQ(read.status, 0) << read.out << "runner: " << runnerErrors();
  nlohmann::json reply =
      nlohmann::json::parse(read.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_EQ(reply["alert"]["title"], "Passwort sichern?") << read.out;
  EXPECT_EQ(reply["alert"]["not_now"], "Nicht jetzt") << read.out;

  const Outcome quit = client({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.out << "runner: " << runnerErrors();
  EXPECT_EQ(pelmot::testing::waitFor(runner_, std::chrono::seconds(10)), 0)
      << "runner: " << runnerErrors();
  runner_ = -1;
}

}  // namespace
