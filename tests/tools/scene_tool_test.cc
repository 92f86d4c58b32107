// pelmot-scene run as a program: output, exit codes, one-line errors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status stays -1 unless the command exited by itself. Since an exit status lies between 0 and
// 255, -1 cannot equal any status a test expects.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The process id keeps test processes that run at the same time apart, and the test's name keeps
// tests within one process apart. The same suffix in the same test gives the same path again, so
// files that must exist together need different suffixes. Call it from inside a running test:
// elsewhere current_test_info() is null.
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

// The command goes through the shell, so args may carry redirections such as "- < file", and its
// words split at spaces because nothing is quoted. Both output streams go to files that are read
// back once the command has ended. Each call in a test uses the same two files, so calls must not
// overlap.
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
  // The label's own curly quotes appear inside the straight quotes that check prints around a
  // label.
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

TEST(SceneTool, BadSceneGivesOneLineOnStderrAndExitOne) {
  const std::string path = tempPath(".json");
  // The type is misspelt on purpose. The error names its place by indexes from zero:
  // /apps/0/tree/0/type is the type of the first element of the first app.
  std::ofstream(path) << R"({"apps": [{"bundle": "a", "tree": [
      {"type": "buton"}]}]})";
  Outcome r = run("check " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  const std::string wrong =
      "pelmot-scene: " + path +
      ": /apps/0/tree/0/type: expected a known element type "
      "name or a number 1 to 82, got \"buton\"\n";
  EXPECT_EQ(r.err, wrong);

  // Of two files the wrong one is named, and the good one still printed
  // under its name; standard input reads as a file.
  const std::string demo = PELMOT_SOURCE_DIR "/scenes/demo.json";
  // The wrong file comes first, so the demo's trees can be printed only if check goes on after an
  // error. The exit status still reports the error.
  Outcome two = run("check " + path + " " + demo);
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, wrong);
  // rfind with position 0 can match only at the start, so this is a test for a prefix; the other
  // comparisons of rfind with 0 work the same way.
  EXPECT_EQ(two.out.rfind(demo + ":\ncom.apple.springboard (state 4)\n", 0), 0u)
      << two.out;
  // Standard input is headed by "-", the name it was given by on the command line.
  Outcome both = run("check " + demo + " - < " + demo);
  EXPECT_EQ(both.status, 0) << both.err;
  // A single file is printed without a heading, so this output is just the trees and can be set
  // under each heading in the expected text.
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
  // Each err is only the start of the line, so the last case can stop before the end of its
  // message. Bad usage exits 2, unlike the file that cannot be read below, which exits 1.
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
    // The first newline is also the last character, so there is exactly one line. For an empty
    // string both sides would be npos and equal, so the prefix check before it is what proves that
    // something was printed.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("(see pelmot-scene --help)"), std::string::npos);
  }
  Outcome missing = run("check /nonexistent/scene.json");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("pelmot-scene: /nonexistent/scene.json: ", 0),
            0u);
}

// The path ends in a slash, so a capture's file name can be appended directly.
const std::string kCaptures =
    PELMOT_SOURCE_DIR "/tests/platform/data/captures/";

TEST(SceneTool, ImportWritesASceneThatChecks) {
  // Two captures go into one scene. What could not be taken over as captured is reported on
  // standard error, yet the import succeeds with status 0.
  Outcome r = run("import " + kCaptures + "overlay.xml " + kCaptures +
                  "node-named.xml");
  EXPECT_EQ(r.status, 0) << r.err;
  // One line for each thing not imported as captured, and nothing else.
  EXPECT_EQ(r.err, "pelmot-scene: " + kCaptures +
                       "node-named.xml: line 2: captured on a screen of 375 "
                       "by 667 points; the scene's is 390 by 844\n" +
                       "pelmot-scene: " + kCaptures +
                       "node-named.xml: line 5: unknown element type "
                       "\"XCUIElementTypeHologram\" imported as \"other\"\n");
  EXPECT_EQ(r.out.rfind("{\n  \"$schema\": \"scene.schema.json\",\n", 0), 0u)
      << r.out;
  // The imported text is fed back to check, which shows that import writes what the scene reader
  // accepts and that both apps came through.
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
  // This bundle is one that import makes up: "imported." and the application's name in lower case,
  // as "Bare" becomes imported.bare in EverySynopsisFormRuns.
  EXPECT_NE(check.out.find("imported.timer (state 4)\n"), std::string::npos);
}

// The stored picture must equal a fresh drawing byte for byte, so a change to the import, the
// drawing or the capture means docs/join.svg has to be drawn again. The scene lies at a temporary
// path here, so the picture must not depend on where the scene is stored.
TEST(SceneTool, TheReadmePictureIsTheImportedCaptureDrawn) {
  const std::string scene = tempPath(".json");
  Outcome imported = run("import -o " + scene +
                         " " PELMOT_SOURCE_DIR "/docs/join-capture.xml");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(imported.err.empty()) << imported.err;
  Outcome drawn = run("draw " + scene);
  std::filesystem::remove(scene);
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // Comparing inside EXPECT_TRUE keeps a failure down to the message with the commands to run;
  // EXPECT_EQ would print both pictures as well.
  EXPECT_TRUE(drawn.out == slurp(PELMOT_SOURCE_DIR "/docs/join.svg"))
      << "docs/join.svg is out of date; draw it again with\n"
         "  build/default/tools/pelmot-scene import -o join.json "
         "docs/join-capture.xml\n"
         "  build/default/tools/pelmot-scene draw join.json > docs/join.svg";
}

TEST(SceneTool, ImportFromStandardInputWithAGivenBundleIntoAFile) {
  const std::string out = tempPath(".json");
  // The lone "-" is the capture's name and the shell supplies its content; messages then call the
  // capture "-".
  Outcome r = run("import --bundle com.example.timer -o " + out + " - < " +
                  kCaptures + "node-named.xml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("pelmot-scene: -: line 5: unknown element type"),
            std::string::npos)
      << r.err;
  const std::string scene = slurp(out);
  EXPECT_NE(scene.find("\"bundle\": \"com.example.timer\""), std::string::npos)
      << scene;
  // A failed import leaves the earlier file as it was.
  const std::string bad = tempPath(".xml");
  // This is well-formed XML with the wrong top element, so the import fails on the content and not
  // on the syntax.
  std::ofstream(bad) << "<plist><dict/></plist>";
  // The output is the file the first import wrote. If import opened it for writing before it had
  // accepted the capture, the comparison with the earlier text below would fail.
  Outcome failed = run("import -o " + out + " " + bad);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "pelmot-scene: " + bad +
                            ": not a captured hierarchy: <plist> is no "
                            "application element and holds none\n");
  EXPECT_EQ(slurp(out), scene);
  std::filesystem::remove(out);
  std::filesystem::remove(bad);
}

TEST(SceneTool, CheckListsEachAppsScreensAndWhereItsTapsLead) {
  const std::string path = tempPath(".json");
  // The app's own tree is the screen "main", a name the scene uses in "go" without declaring it.
  // "Verify" sits inside another element to show that taps are found below the top level, and
  // "Back" has two steps, one of them into another app.
  std::ofstream(path) << R"({"apps": [{"bundle": "com.example.flow",
    "tree": [{"type": "button", "label": "Sign in", "identifier": "signIn",
              "frame": [0, 0, 90, 40], "on_tap": [{"go": "code"}]}],
    "screens": {
      "code": [{"type": "other", "children": [
        {"type": "button", "label": "Verify", "frame": [0, 0, 90, 40],
         "on_tap": [{"go": "home", "fresh": true, "delay": 0.3}]}]}],
      "home": [{"type": "button", "label": "Back",
                "on_tap": [{"go": "code"}, {"go": "main", "app": "com.x"}]}]}},
    {"bundle": "com.x", "tree": []}]})";
  Outcome r = run("check " + path);
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so order and spacing count. Each on_tap step has its own line,
  // which is why "Back" appears twice. com.x has no further screens and gets no screens line, and
  // the springboard is listed although the scene does not name it.
  EXPECT_EQ(r.out,
            "com.apple.springboard (state 4)\n"
            "  application \"com.apple.springboard\" [0, 0, 390, 844]\n"
            "com.example.flow (state 4)\n"
            "  application \"com.example.flow\" [0, 0, 390, 844]\n"
            "    button \"Sign in\" id=\"signIn\" [0, 0, 90, 40]\n"
            "  screens: \"main\" \"code\" \"home\"\n"
            "  on \"main\": button \"Sign in\" id=\"signIn\" goes to \"code\"\n"
            "  on \"code\": button \"Verify\" goes to \"home\", fresh, after "
            "0.3 s\n"
            "  on \"home\": button \"Back\" goes to \"code\"\n"
            "  on \"home\": button \"Back\" goes to com.x \"main\"\n"
            "com.x (state 4)\n"
            "  application \"com.x\" [0, 0, 390, 844]\n");
  std::filesystem::remove(path);
}

// Bad usage exits 2; a capture that is wrong or cannot be read exits 1.
TEST(SceneTool, ImportRefusalsAreOneLineWithTheirStatus) {
  struct Case {
    std::string args;
    int status;
    std::string err;  // the start of the one line
  };
  // An err that ends in a newline fixes the whole line, given the one-line check below. The others
  // stop early, such as "cannot read: ", which leaves the reason that follows open.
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
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// ------------------------------------------------ every synopsis form runs

// The synopsis lines of pelmot-scene's commands that its help, its manual
// page, the README and the docs give ("import [--bundle ID]... CAPTURE...").
std::set<std::string> synopses() {
  // A set, so a form that the help, the manual page and the docs all give is run once.
  std::set<std::string> found;
  // The match runs from the command to the end of the line or to a closing backtick. A synopsis
  // must therefore stand on one line, and only the first on a line is taken.
  const std::regex form(R"(pelmot-scene ((check|draw|import)\b[^`\n]*))");
  // A word of two or more capitals, such as FILE, marks a synopsis. It keeps out example commands
  // with real file names, such as "draw join.json", which could not be run here.
  const std::regex placeholder(R"(\b[A-Z]{2,}\b)");
  auto scan = [&](const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // Manual pages write a hyphen as "\-". Turning it back makes "\-o" the same as the help's
      // "-o", so both sources give one entry.
      line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      std::smatch match;
      if (!std::regex_search(line, match, form)) continue;
      std::string words = match[1].str();
      while (!words.empty() && words.back() == ' ') words.pop_back();
      if (std::regex_search(words, placeholder)) found.insert(words);
    }
  };
  scan(run("--help").out);
  for (const char* command : {"check", "draw", "import"}) {
    scan(run(std::string(command) + " --help").out);
  }
  scan(run("--manual-page").out);
  scan(slurp(PELMOT_SOURCE_DIR "/README.md"));
  // This lists the directory's own entries and does not go into subdirectories.
  for (const auto& entry :
       std::filesystem::directory_iterator(PELMOT_SOURCE_DIR "/docs")) {
    if (entry.path().extension() == ".md") scan(slurp(entry.path().string()));
  }
  return found;
}

// One piece of a synopsis: a word, or an optional group ("[-o FILE]"),
// either of which may repeat ("CAPTURE...", "[--bundle ID]...").
struct Piece {
  // The words without brackets or dots: "[--bundle ID]..." gives "--bundle" and "ID", with
  // optional and repeats both set.
  std::vector<std::string> words;
  bool optional = false;
  bool repeats = false;
};

// Splits at spaces and gathers the words of a bracketed group into one piece. "import [--bundle
// ID]... CAPTURE..." gives three pieces: a plain word, an optional group that repeats, and a
// required word that repeats. A group must close within the synopsis, and groups do not nest.
std::vector<Piece> pieces(const std::string& synopsis) {
  std::vector<Piece> out;
  std::istringstream words(synopsis);
  for (std::string word; words >> word;) {
    Piece piece;
    if (word.front() == '[') {
      piece.optional = true;
      word.erase(0, 1);
      while (word.find(']') == std::string::npos) {
        piece.words.push_back(word);
        if (!(words >> word)) break;
      }
      // Read the repeat mark first, because the erase after it cuts from the bracket on and takes
      // the dots along: "ID]..." becomes "ID".
      piece.repeats = word.ends_with("]...");
      word.erase(word.find(']'));
      piece.words.push_back(word);
    } else {
      piece.repeats = word.ends_with("...");
      if (piece.repeats) word.erase(word.size() - 3);
      piece.words.push_back(word);
    }
    out.push_back(std::move(piece));
  }
  return out;
}

// Every way of writing a synopsis: each optional group left out, given
// once (an option's value also after "="), and twice where it repeats;
// each repeated word given once and twice.
std::vector<std::vector<std::string>> forms(const std::vector<Piece>& all) {
  // Starts with one empty form, not with none: each round extends the forms there are, so an empty
  // list would stay empty. For "import [--bundle ID]... [-o FILE] CAPTURE..." the pieces have 1,
  // 4, 2 and 2 choices, which makes 16 forms.
  std::vector<std::vector<std::string>> made{{}};
  for (const Piece& piece : all) {
    std::vector<std::vector<std::string>> choices;
    if (piece.optional) {
      choices.push_back({});
      choices.push_back(piece.words);
      // Only a long option with one value can be written with "=", so "-o FILE" gets no such form.
      if (piece.words.size() == 2 && piece.words[0].starts_with("--")) {
        choices.push_back({piece.words[0] + "=" + piece.words[1]});
      }
    } else {
      choices.push_back(piece.words);
    }
    if (piece.repeats) {
      std::vector<std::string> twice = piece.words;
      twice.insert(twice.end(), piece.words.begin(), piece.words.end());
      choices.push_back(twice);
    }
    // Each form so far is joined with each choice for this piece. Choices are appended at the end,
    // so the words keep the order of the synopsis.
    std::vector<std::vector<std::string>> longer;
    for (const auto& start : made) {
      for (const auto& choice : choices) {
        auto form = start;
        form.insert(form.end(), choice.begin(), choice.end());
        longer.push_back(std::move(form));
      }
    }
    made = std::move(longer);
  }
  return made;
}

TEST(SceneTool, EverySynopsisFormRuns) {
  const std::set<std::string> found = synopses();
  // The forms the help gives are among them.
  for (const char* given :
       {"check FILE...", "draw [-o FILE] [--screen NAME] FILE",
        "import [--bundle ID]... [-o FILE] CAPTURE...",
        "import [-o FILE] --flow FLOW"}) {
    // Without this check, a scan that found nothing would leave the loop below with nothing to run
    // and the test would pass.
    EXPECT_EQ(found.count(given), 1u) << given;
  }
  // Captures without a bundleId, so that the bundles given count.
  const std::string bare = tempPath(".xml");
  std::ofstream(bare) << R"(<a type="Application" name="Bare" width="390"
      height="844"><b type="Button" label="Go" x="0" y="0" width="9"
      height="9"/></a>)";
  const std::string out = tempPath(".json");
  const std::string flow = tempPath(".flow.json");
  // The quotes around the capture's path belong to the two raw strings, which gives {"first":
  // "one", "screens": {"one": "PATH"}}.
  std::ofstream(flow) << R"({"first": "one", "screens": {"one": ")" + bare +
                             R"("}})";
  // A scene of two screens, so that the screen drawn shows.
  const std::string scene = tempPath(".scene.json");
  std::ofstream(scene) << R"({"apps": [{"bundle": "com.example.two",
      "tree": [{"type": "button", "label": "Sign in", "frame": [0, 0, 90, 40],
                "on_tap": [{"go": "code"}]}],
      "screens": {"code": [{"type": "button", "label": "Verify",
                            "frame": [0, 0, 90, 40]}]}}]})";
  for (const std::string& synopsis : found) {
    for (const auto& form : forms(pieces(synopsis))) {
      std::string args;
      std::string unwritten;           // the same without the output file
      std::vector<std::string> given;  // the bundles, in order
      std::size_t captures = 0;
      bool written = false;
      // The word before tells the two meanings of FILE apart: after -o it is the output, elsewhere
      // a scene to read.
      std::string previous;
      for (const std::string& word : form) {
        std::string value = word;
        std::string prefix;
        // "--bundle=ID" splits into the prefix "--bundle=" and the value "ID", so the placeholder
        // is filled in the same way in both spellings.
        if (const std::size_t equals = word.find('=');
            equals != std::string::npos) {
          prefix = word.substr(0, equals + 1);
          value = word.substr(equals + 1);
        }
        const bool output = previous == "-o" || prefix == "--output=";
        if (value == "ID") {
          given.push_back("com.example.given" + std::to_string(given.size()));
          value = given.back();
        } else if (value == "FILE" && output) {
          value = out;
          written = true;
        } else if (value == "FILE") {
          value = scene;
        } else if (value == "NAME") {
          // Names the second screen, so that a draw that ignored --screen would show the wrong
          // button.
          value = "code";
        } else if (value == "FLOW") {
          value = flow;
        } else if (value == "CAPTURE") {
          value = bare;
          ++captures;
        } else {
          // What is left must be a literal command or option. A placeholder with no value above
          // stops the test here, so a new one in the help or docs needs its own branch.
          ASSERT_TRUE(std::regex_match(value, std::regex("[-a-z]+")))
              << "no value to give for " << value << " in " << synopsis;
        }
        args += " " + prefix + value;
        // Drops both "-o" and its value, or the single word "--output=FILE", which leaves the same
        // command writing to standard output.
        if (!output && word != "-o") unwritten += " " + prefix + value;
        previous = word;
      }
      SCOPED_TRACE(args);
      // Removes the file of the form before, so that a run that writes nothing cannot pass with
      // old content.
      std::filesystem::remove(out);
      Outcome r = run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // What goes to FILE is what goes to standard output without it.
      EXPECT_EQ(r.out.empty(), written);
      const std::string made = written ? slurp(out) : r.out;
      if (written) {
        EXPECT_EQ(made, run(unwritten).out);
      }
      // The first word is always the command: the pattern in synopses() starts its match there,
      // and it is not an optional piece.
      if (form[0] == "draw") {
        const bool code = args.find(" --screen") != std::string::npos;
        // With --screen the picture must show "Verify" and not "Sign in", and without it the
        // reverse. The angle brackets tie the match to the text of an element.
        EXPECT_EQ(made.find(">Verify<") != std::string::npos, code) << made;
        EXPECT_EQ(made.find(">Sign in<") != std::string::npos, !code);
      }
      if (form[0] != "import") continue;
      const std::string& imported = made;
      // The bundles given go to the captures in order; the others are
      // made from the name.
      for (std::size_t i = 0; i < captures; ++i) {
        // With two captures and one bundle given, the second capture is imported.bare. With none
        // given they are imported.bare and imported.bare.2, since 1 - 0 + 1 is 2. Bundles beyond
        // the number of captures are not looked for, and a flow form counts no captures, so it
        // skips this loop.
        const std::string bundle =
            i < given.size() ? given[i]
            : i == given.size()
                ? "imported.bare"
                : "imported.bare." + std::to_string(i - given.size() + 1);
        EXPECT_NE(imported.find("\"bundle\": \"" + bundle + "\""),
                  std::string::npos)
            << bundle << "\n"
            << imported;
      }
    }
  }
  std::filesystem::remove(bare);
  std::filesystem::remove(out);
  std::filesystem::remove(scene);
  std::filesystem::remove(flow);
}

}  // namespace
