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

// A status of -1 means no normal exit was seen. The tool's own codes in these tests are 0, 1 and
// 2, so -1 fails every status check.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The process id and the running test's name keep tests in parallel processes apart. The same
// suffix within one test gives the same path again, so a test's own files need a suffix other than
// run()'s .out and .err. Call it only inside a running test, since current_test_info() is null
// elsewhere.
std::string tempPath(const std::string& suffix) {
  return (std::filesystem::temp_directory_path() /
          ("pelmot_scene_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           suffix))
      .string();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments go to the shell unquoted, so a test can add a redirection such as "- < file", and
// paths must hold no spaces or shell characters. Both streams land in files that are read back and
// removed before returning, which lets one test call this repeatedly under the same two names.
Outcome run(const std::string& args) {
  const std::string out = tempPath(".out"), err = tempPath(".err");
  const std::string command =
      std::string(PELMOT_SCENE_BIN) + " " + args + " >" + out + " 2>" + err;
  Outcome r;
  const int raw = std::system(command.c_str());
  // system() returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512 and
  // has to be unpacked.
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
  // The six leading spaces against the alert's four are part of the match, so a button printed at
  // the alert's own depth would fail.
  EXPECT_NE(
      r.out.find("      button \"Allow\" id=\"allow\" [195, 478, 143, 44]"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("textField \"\" id=\"email\" placeholder=\"Email\""),
            std::string::npos);
}

TEST(SceneTool, BadSceneGivesOneLineOnStderrAndExitOne) {
  const std::string path = tempPath(".json");
  // The unnamed stream closes at the end of this statement, so the text is on disk before the tool
  // opens it.
  std::ofstream(path) << R"({"apps": [{"bundle": "a", "tree": [
      {"type": "buton"}]}]})";
  Outcome r = run("check " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // The place in the message counts from zero: the first app, the first node of its tree, then the
  // key at fault.
  const std::string wrong =
      "pelmot-scene: " + path +
      ": /apps/0/tree/0/type: expected a known element type "
      "name or a number 1 to 82, got \"buton\"\n";
  EXPECT_EQ(r.err, wrong);

  // Of two files the wrong one is named, and the good one still printed
  // under its name; standard input reads as a file.
  const std::string demo = PELMOT_SOURCE_DIR "/scenes/demo.json";
  // The wrong file comes first, so the demo's output shows that checking goes on after a failure.
  Outcome two = run("check " + path + " " + demo);
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, wrong);
  // rfind with position 0 can match only at the start, which makes it a prefix test here and
  // below.
  EXPECT_EQ(two.out.rfind(demo + ":\ncom.apple.springboard (state 4)\n", 0), 0u)
      << two.out;
  Outcome both = run("check " + demo + " - < " + demo);
  EXPECT_EQ(both.status, 0) << both.err;
  // One file alone prints its trees without a name line, so this output can serve as the expected
  // body under both names.
  const std::string trees = run("check " + demo).out;
  EXPECT_EQ(both.out, demo + ":\n" + trees + "-:\n" + trees);
  Outcome piped = run("check - < " + path);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err.rfind("pelmot-scene: -: /apps/0/tree/0/type", 0), 0u)
      << piped.err;
  std::filesystem::remove(path);
}

TEST(SceneTool, UsageAndHelp) {
  Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pelmot-scene check FILE..."),
            std::string::npos);
  EXPECT_NE(help.out.find("1  a scene or capture is wrong"), std::string::npos);
  // Each command's help, not a file named --help.
  for (const char* command : {"check", "draw", "import"}) {
    Outcome sub = run(std::string(command) + " --help");
    EXPECT_EQ(sub.status, 0) << command << sub.err;
    EXPECT_EQ(sub.out.rfind("usage: pelmot-scene " + std::string(command), 0),
              0u)
        << sub.out;
    EXPECT_NE(sub.out.find("Exit status:"), std::string::npos);
  }
  Outcome version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("pelmot-scene ") + PELMOT_VERSION + "\n");
  struct Case {
    std::string args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", "pelmot-scene: no command given"},
      {"check", "pelmot-scene: check needs a scene FILE"},
      {"frobnicate x", "pelmot-scene: unknown command 'frobnicate'"},
      {"draw a b", "pelmot-scene: unexpected argument 'b'"},
      {"check - - < /dev/null", "pelmot-scene: check: standard input given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // The first newline must be the last character, so there is exactly one line. Empty output
    // would pass, as npos equals 0 - 1 in size_t; the prefix check above catches that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("(see pelmot-scene --help)"), std::string::npos);
  }
  Outcome missing = run("check /nonexistent/scene.json");
  // An unreadable file counts as wrong input and exits 1, unlike the usage errors above with 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("pelmot-scene: /nonexistent/scene.json: ", 0),
            0u);
}

// Ends in a slash, so file names are appended directly.
const std::string kCaptures =
    PELMOT_SOURCE_DIR "/tests/platform/data/captures/";

TEST(SceneTool, ImportWritesASceneThatChecks) {
  Outcome r = run("import " + kCaptures + "overlay.xml " + kCaptures +
                  "node-named.xml");
  EXPECT_EQ(r.status, 0) << r.err;
  // One line for each thing not imported as captured, and nothing else.
  EXPECT_EQ(r.err, "pelmot-scene: " + kCaptures +
                       "node-named.xml: captured on a screen of 375 by 667 "
                       "points; the scene's is 390 by 844\n" +
                       "pelmot-scene: " + kCaptures +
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
  // The empty value is printed here, while the demo's email field goes straight from id to
  // placeholder.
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
  // Compared byte for byte. EXPECT_TRUE on the comparison keeps both drawings out of the failure
  // message, leaving the commands to run.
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
  // The unknown type is only reported: the status above is still 0 and the scene is written.
  EXPECT_NE(r.err.find("pelmot-scene: -: unknown element type"),
            std::string::npos)
      << r.err;
  const std::string scene = slurp(out);
  EXPECT_NE(scene.find("\"bundle\": \"com.example.timer\""), std::string::npos)
      << scene;
  // A failed import leaves the earlier file as it was.
  const std::string bad = tempPath(".xml");
  std::ofstream(bad) << "<plist><dict/></plist>";
  // Writes to the same output path, so a tool that emptied the file before parsing the capture
  // would fail the comparison with the saved text.
  Outcome failed = run("import -o " + out + " " + bad);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "pelmot-scene: " + bad +
                            ": not a captured hierarchy: <plist> is no "
                            "application element and holds none\n");
  EXPECT_EQ(slurp(out), scene);
  std::filesystem::remove(out);
  std::filesystem::remove(bad);
}

// Bad usage exits 2; a capture that is wrong or cannot be read exits 1.
TEST(SceneTool, ImportRefusalsAreOneLineWithTheirStatus) {
  struct Case {
    std::string args;
    int status;
    std::string err;  // the start of the one line
  };
  const std::vector<Case> cases = {
      {"import", 2, "pelmot-scene: import needs a CAPTURE file"},
      {"import -o", 2, "pelmot-scene: --output needs a value"},
      {"import --bundle", 2, "pelmot-scene: --bundle needs a value"},
      {"import --frobnicate x.xml", 2,
       "pelmot-scene: unknown option '--frobnicate'"},
      {"import /nonexistent/capture.xml", 1,
       "pelmot-scene: /nonexistent/capture.xml: cannot read: "},
      {"import - - < /dev/null", 2,
       "pelmot-scene: import: standard input given twice"},
      {"import - < /dev/null", 1,
       "pelmot-scene: -: not a captured hierarchy: no element\n"},
      {"import " PELMOT_SOURCE_DIR "/scenes/demo.json", 1,
       "pelmot-scene: " PELMOT_SOURCE_DIR
       "/scenes/demo.json: not a captured hierarchy: line 1: text outside "
       "the top element\n"},
  };
  for (const Case& c : cases) {
    // All cases share the same checks, so this names the arguments of the one that failed.
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Where the expected text ends in a newline, this and the next check together fix the whole
    // message; elsewhere only its start.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
