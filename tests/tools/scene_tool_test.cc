// pelmot-scene run as a program: output, exit codes, one-line errors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

const std::string kCaptures =
    PELMOT_SOURCE_DIR "/tests/platform/data/captures/";

TEST(SceneTool, ImportWritesASceneThatChecks) {
  Outcome r = run("import " + kCaptures + "overlay.xml " + kCaptures +
                  "node-named.xml");
  EXPECT_EQ(r.status, 0) << r.err;
  // One line for each thing not imported as captured, and nothing else.
  EXPECT_EQ(r.err, kCaptures +
                       "node-named.xml: captured on a screen of 375 by 667 "
                       "points; the scene's is 390 by 844\n" +
                       kCaptures +
                       "node-named.xml: unknown element type "
                       "\"XCUIElementTypeHologram\" imported as \"other\" "
                       "(1 node)\n");
  EXPECT_EQ(r.out.rfind("{\n  \"$schema\": \"scene.schema.json\",\n", 0), 0u)
      << r.out;
  const std::string path = tempPath(".json");
  std::ofstream(path) << r.out;
  Outcome check = run("check " + path);
  std::filesystem::remove(path);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("com.example.join (state 4)\n"), std::string::npos);
  EXPECT_NE(check.out.find("textField \"\" id=\"email\" value=\"\" "
                           "placeholder=\"Email\" [20, 140, 350, 44]"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("imported.timer (state 4)\n"), std::string::npos);
}

TEST(SceneTool, TheReadmePictureIsTheImportedCaptureDrawn) {
  const std::string scene = tempPath(".json");
  Outcome imported = run("import -o " + scene +
                         " " PELMOT_SOURCE_DIR "/docs/join-capture.xml");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(imported.err.empty()) << imported.err;
  Outcome drawn = run("draw " + scene);
  std::filesystem::remove(scene);
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_TRUE(drawn.out == slurp(PELMOT_SOURCE_DIR "/docs/join.svg"))
      << "docs/join.svg is out of date; draw it again with\n"
         "  build/default/tools/pelmot-scene import -o join.json "
         "docs/join-capture.xml\n"
         "  build/default/tools/pelmot-scene draw join.json > docs/join.svg";
}

TEST(SceneTool, ImportFromStandardInputWithAGivenBundleIntoAFile) {
  const std::string out = tempPath(".json");
  Outcome r = run("import --bundle com.example.timer -o " + out + " - < " +
                  kCaptures + "node-named.xml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("-: unknown element type"), std::string::npos) << r.err;
  const std::string scene = slurp(out);
  EXPECT_NE(scene.find("\"bundle\": \"com.example.timer\""), std::string::npos)
      << scene;
  // A failed import leaves the earlier file as it was.
  const std::string bad = tempPath(".xml");
  std::ofstream(bad) << "<plist><dict/></plist>";
  Outcome failed = run("import -o " + out + " " + bad);
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err, bad +
                            ": not a captured hierarchy: <plist> is no "
                            "application element and holds none\n");
  EXPECT_EQ(slurp(out), scene);
  std::filesystem::remove(out);
  std::filesystem::remove(bad);
}

TEST(SceneTool, ImportRefusalsAreOneLineAndExitTwo) {
  struct Case {
    std::string args;
    std::string err;  // the start of the one line
  };
  const std::vector<Case> cases = {
      {"import", "usage:"},
      {"import -o", "pelmot-scene import: -o needs a value\n"},
      {"import --bundle", "pelmot-scene import: --bundle needs a value\n"},
      {"import --frobnicate x.xml",
       "pelmot-scene import: unknown option --frobnicate\n"},
      {"import /nonexistent/capture.xml",
       "/nonexistent/capture.xml: cannot read: "},
      {"import - - < /dev/null",
       "pelmot-scene import: standard input given twice\n"},
      {"import - < /dev/null", "-: not a captured hierarchy: no element\n"},
      {"import " PELMOT_SOURCE_DIR "/scenes/demo.json", PELMOT_SOURCE_DIR
       "/scenes/demo.json: not a captured hierarchy: line 1: text outside "
       "the top element\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.err != "usage:") {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

}  // namespace
