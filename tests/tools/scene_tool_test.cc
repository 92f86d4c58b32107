// pelmot-scene run as a program: output, exit codes, one-line errors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string tempPath(const std::string& suffix) {
  return (std::filesystem::temp_directory_path() /
          ("pelmot_scene_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           suffix))
      .string();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Outcome run(const std::string& args) {
  const std::string out = tempPath(".out"), err = tempPath(".err");
  const std::string command =
      std::string(PELMOT_SCENE_BIN) + " " + args + " >" + out + " 2>" + err;
  Outcome r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

TEST(SceneTool, PrintsTheTreesOfTheDemoScene) {
  Outcome r = run("check " PELMOT_SOURCE_DIR "/scenes/demo.json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty());
  EXPECT_NE(r.out.find("com.apple.springboard (state 4)\n"), std::string::npos);
  EXPECT_NE(r.out.find("    alert \"\u201cShop\u201d Would Like to Send You "
                       "Notifications\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("      button \"Allow\" id=\"allow\" [195, 478, 143, 44]"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("textField \"\" id=\"email\" placeholder=\"Email\""),
            std::string::npos);
}

TEST(SceneTool, BadSceneGivesOneLineOnStderrAndExitTwo) {
  const std::string path = tempPath(".json");
  std::ofstream(path) << R"({"apps": [{"bundle": "a", "tree": [
      {"type": "buton"}]}]})";
  Outcome r = run("check " + path);
  std::filesystem::remove(path);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, path +
                       ": /apps/0/tree/0/type: expected a known element type "
                       "name or a number 1 to 82, got \"buton\"\n");
}

TEST(SceneTool, UsageAndHelp) {
  Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pelmot-scene check FILE"), std::string::npos);
  for (const char* args : {"", "check", "frobnicate x", "check a b"}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << args;
  }
  Outcome missing = run("check /nonexistent/scene.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("/nonexistent/scene.json: ", 0), 0u);
}

}  // namespace
