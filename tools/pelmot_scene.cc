// pelmot-scene: checks a scene file of the simulated device and shows the
// element trees the device would snapshot from it, as text or as a picture;
// and makes scenes from captured screens.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "picture/sim/scene_picture.h"
#include "platform/element_types.h"
#include "platform/sim/capture_import.h"
#include "platform/sim/device.h"
#include "platform/sim/page_source.h"
#include "platform/sim/scene.h"
#include "platform/sim/scene_file.h"
#include "platform/snapshot_walk.h"
#include "platform/text.h"
#include "tools/command_line.h"

namespace {

using pelmot::platform::AppState;
using pelmot::platform::oneLine;
using pelmot::platform::Snapshot;
using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

// Writes text as a JSON string literal, so quotes and line breaks inside a label come out escaped
// and a node stays on one line. Characters outside ASCII are kept as they are. The replace handler
// puts U+FFFD in place of bytes that are not UTF-8; the default handler would throw and end the
// whole listing.
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false,
                                   nlohmann::json::error_handler_t::replace);
}

// Six significant digits without trailing zeros: 390.0 gives "390", 0.5 gives "0.5", and 1234567
// gives "1.23457e+06". The longest such text is far shorter than the buffer.
std::string number(double d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", d);
  return buffer;
}

// One node becomes one line. The indent is two spaces per level plus two, so depth 0 starts at
// column 2 and depth 3 at column 8, which keeps the tree under the bundle line that trees() writes
// at column 0.
void printNode(std::ostream& out, const Snapshot& node, int depth) {
  out << std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ')
      << pelmot::platform::elementTypeName(node.elementType) << ' '
      << quoted(node.label);
  if (!node.identifier.empty()) out << " id=" << quoted(node.identifier);
  // Text is tried first, then a number; a value of another kind prints nothing. An empty text
  // still prints as value="", whereas an empty identifier is left out altogether.
  if (const auto* text = node.textValue()) {
    out << " value=" << quoted(*text);
  } else if (const auto* d = std::get_if<double>(&node.value)) {
    out << " value=" << number(*d);
  }
  if (node.placeholderValue) {
    out << " placeholder=" << quoted(*node.placeholderValue);
  }
  out << " [" << number(node.frame.x) << ", " << number(node.frame.y) << ", "
      << number(node.frame.width) << ", " << number(node.frame.height) << "]\n";
}

// The callback answers kDescend for each node, so no subtree is cut from the listing, and depth
// comes from the walk rather than being counted here.
void print(std::ostream& out, const Snapshot& root) {
  pelmot::platform::walkSnapshot(root, [&out](const Snapshot& node, int depth) {
    printNode(out, node, depth);
    return pelmot::platform::Visit::kDescend;
  });
}

constexpr int kWrong = pelmot::tools::kExitFailed;  // a scene or capture

// One line on standard error, after the program's name.
void sayProblem(const std::string& message) {
  std::cerr << "pelmot-scene: " << oneLine(message) << '\n';
}

// The scene loaded on a virtual clock (snapshot delays in the scene cost
// no real time here), "-" read from standard input with relative paths
// from the current directory; null after saying why it does not load.
std::unique_ptr<SimDevice> load(const std::string& path) {
  auto device = SimDevice::fromFile(path, ClockMode::kVirtual);
  if (!device.ok()) {
    sayProblem(device.error().message);
    return nullptr;
  }
  // The pointer has to be moved out: *device is an lvalue inside the result, and a unique_ptr
  // cannot be copied. The caller then owns the device.
  return std::move(*device);
}

// An app's screens and the taps that lead from one to another, after its
// tree: nothing for an app of one screen that no tap changes.
void printScreens(std::ostream& out, const SimDevice::ScreenMap& map,
                  const std::string& bundle) {
  // Both conditions must hold to print nothing. An app with one screen and one link is still
  // listed, since its tap does something; an app with two screens and no links gets just the
  // "screens:" line.
  if (map.screens.size() < 2 && map.links.empty()) return;
  out << "  screens:";
  for (const std::string& screen : map.screens) out << ' ' << quoted(screen);
  out << '\n';
  for (const auto& link : map.links) {
    // A missing key gives an empty string, so a node without a label prints as "". A key that is
    // present but holds something other than a string makes value() throw, which ends the program
    // through the handler in main.
    out << "  on " << quoted(link.on) << ": " << link.node.value("type", "")
        << ' ' << quoted(link.node.value("label", ""));
    if (const std::string id = link.node.value("identifier", ""); !id.empty()) {
      out << " id=" << quoted(id);
    }
    out << " goes to ";
    // The target app is named only when the tap leads to a different one; otherwise the screen
    // alone is enough, as it belongs to the app being listed.
    if (link.app != bundle) out << link.app << ' ';
    out << quoted(link.to);
    if (link.fresh) out << ", fresh";
    if (link.delay > 0) out << ", after " << number(link.delay) << " s";
    out << '\n';
  }
}

// The trees of every app of `device`, as check prints them.
std::string trees(SimDevice& device) {
  // The text is gathered for the whole device and returned, so check() decides where it goes and
  // can put the file's heading before it.
  std::ostringstream out;
  for (const auto& bundle : device.bundles()) {
    auto app = device.application(bundle);
    const AppState state = app->state();
    out << bundle << " (state " << static_cast<int>(state) << ")\n";
    // An app without a snapshot is noted in the listing itself and its screens are skipped, but
    // the other apps still follow. This does not reach check()'s exit status, which changes only
    // when a file fails to load.
    auto snapshot = app->snapshot();
    if (!snapshot.ok()) {
      out << "  no snapshot: " << snapshot.error().message << '\n';
      continue;
    }
    print(out, *snapshot);
    printScreens(out, device.screenMap(bundle), bundle);
  }
  return out.str();
}

// Checks every file in turn; with several, each file's trees follow a
// line "FILE:". A file that does not load is named on standard error and
// the others are still checked.
int check(const std::vector<std::string>& files) {
  // Standard input can be read to its end just once, so a second "-" would find nothing left. The
  // count is made before any file is loaded, so a refused command prints no trees.
  if (std::count(files.begin(), files.end(), "-") > 1) {
    return pelmot::tools::usageError("pelmot-scene",
                                     "check: standard input given twice");
  }
  // Once set to kWrong the status stays so. With three files of which the second does not load,
  // the trees of the first and third are printed and the result is still kWrong.
  int status = pelmot::tools::kExitOk;
  for (const std::string& file : files) {
    auto device = load(file);
    if (!device) {
      status = kWrong;
      continue;
    }
    // The heading depends on how many files were given, not on how many loaded, so output for a
    // given command line keeps its form. It comes after the load, so a file that fails has no
    // heading on standard output.
    if (files.size() > 1) std::cout << file << ":\n";
    std::cout << trees(*device);
  }
  std::cout.flush();
  return status;
}

// What a capture may be: a page source of at most the size the reader
// takes.
constexpr pelmot::platform::sim::FileKind kCaptureFile{
    "capture file", "page source", pelmot::platform::sim::kMaxPageSourceBytes,
    "cannot read"};

// The bytes of a capture, or absent after printing why they cannot be read.
std::optional<std::string> readCapture(const std::string& path) {
  auto bytes = pelmot::platform::sim::readBoundedFile(path, kCaptureFile);
  if (!bytes.ok()) {
    sayProblem(bytes.error().message);
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Writes the whole of `text` (a scene, a picture) or nothing: an earlier
// OUT stays as it was when the new one cannot be written. `kind` names what
// OUT should be.
bool writeWhole(const std::string& out, const std::string& text,
                const std::string& kind) {
  // Passing an error_code picks the overload that does not throw. A path that does not exist yet
  // simply gives false, which is the usual case for a new OUT.
  std::error_code ignored;
  if (std::filesystem::is_directory(out, ignored)) {
    sayProblem(out + ": is a directory, not a " + kind);
    return false;
  }
  // The partial file sits beside OUT, for example demo.svg.partial for demo.svg, because rename
  // cannot move a file from one file system to another. A file already at that name is
  // overwritten.
  const std::string partial = out + ".partial";
  {
    // Binary mode keeps the bytes as given. The inner block matters: its end closes the stream
    // before the rename below.
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    // Buffered bytes are pushed out here so that a full disk shows in the stream's state. Left to
    // the destructor, such a failure would go unnoticed and a cut-off file would be renamed over
    // OUT. A file that could not be opened fails the same test.
    file.flush();
    if (!file) {
      sayProblem(out + ": cannot write: " + std::strerror(errno));
      std::remove(partial.c_str());
      return false;
    }
  }
  // On POSIX systems this replaces an existing OUT in one step, so a reader sees either the old
  // contents or the new. If it fails, OUT is untouched and the partial file is removed.
  if (std::rename(partial.c_str(), out.c_str()) != 0) {
    sayProblem(out + ": cannot write: " + std::strerror(errno));
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

// What `draw` is asked: the scene, where the picture goes, and the screen
// to draw (empty: each app's first).
struct DrawRequest {
  std::string file;
  // Empty and "-" both mean standard output.
  std::string out;
  std::string screen;
};

// Every app of `device` that has the screen shows it as loaded; false after
// saying so when none has it.
bool showScreen(SimDevice& device, const std::string& file,
                const std::string& screen) {
  // Set as soon as one app has the screen, even if that app needs no action. If one app has "Home"
  // and "Cart" and another only "Cart", asking for "Cart" sends a go to the first and leaves the
  // second alone.
  bool found = false;
  for (const std::string& bundle : device.bundles()) {
    const auto map = device.screenMap(bundle);
    if (std::find(map.screens.begin(), map.screens.end(), screen) ==
        map.screens.end()) {
      continue;
    }
    found = true;
    if (map.screens.size() < 2) continue;  // it shows its only screen
    // The screen is reached by the same kind of go action a scene's taps use, with fresh set. The
    // first failure ends the loop, and apps handled earlier keep their new screen; draw() then
    // gives up, so no picture shows that mixed state.
    auto shown =
        device.perform(bundle, nlohmann::json{{"go", screen}, {"fresh", true}});
    if (!shown.ok()) {
      sayProblem(file + ": " + shown.error().message);
      return false;
    }
  }
  if (!found) {
    sayProblem(file + ": no app of the scene has a screen " + quoted(screen));
  }
  return found;
}

// The order matters: the picture is made from the device's current state, so the screen must be
// chosen first. load() and showScreen() print their own reasons, which is why the failures here
// return without a message. OUT is not touched until the picture is complete.
int draw(const DrawRequest& request) {
  auto device = load(request.file);
  if (!device) return kWrong;
  if (!request.screen.empty() &&
      !showScreen(*device, request.file, request.screen)) {
    return kWrong;
  }
  const std::string picture = pelmot::picture::sim::scenePicture(*device);
  if (request.out.empty() || request.out == "-") {
    std::cout << picture << std::flush;
    // The stream is tested after the flush, so output that could not be delivered gives kWrong
    // instead of success.
    return std::cout ? pelmot::tools::kExitOk : kWrong;
  }
  return writeWhole(request.out, picture, "picture file")
             ? pelmot::tools::kExitOk
             : kWrong;
}

// What `import` is asked: the bundles to give, where the scene goes, and
// the captures.
struct ImportRequest {
  std::vector<std::string> bundles;
  std::string out;
  std::vector<std::string> files;
  std::string flow;  // a flow file in place of the captures
};

// What a flow file may be.
constexpr pelmot::platform::sim::FileKind kFlowFile{"flow file", "flow file"};

// The scene the flow file makes, its captures read relative to it.
pelmot::platform::Result<pelmot::platform::sim::ImportedScene> importFlow(
    const std::string& path) {
  auto text = pelmot::platform::sim::readBoundedFile(path, kFlowFile);
  if (!text.ok()) return text.error();
  // For "-" the directory is empty, so captures are looked up from the current directory. The same
  // happens for a bare name such as "join.json", whose parent path is empty.
  const std::filesystem::path dir =
      path == "-" ? std::filesystem::path()
                  : std::filesystem::path(path).parent_path();
  // Handed to the importer to fetch a capture by the name the flow gives it. From
  // "flows/join.json", "a.xml" becomes "flows/a.xml", while an absolute path stays as written.
  // Errors are returned, not printed as readCapture() does, so that import() reports the failure
  // once.
  auto read = [&dir](const std::string& capture)
      -> pelmot::platform::Result<pelmot::platform::sim::Capture> {
    std::filesystem::path at = capture;
    if (at.is_relative() && !dir.empty()) at = dir / at;
    auto bytes =
        pelmot::platform::sim::readBoundedFile(at.string(), kCaptureFile);
    if (!bytes.ok()) return bytes.error();
    return pelmot::platform::sim::Capture{at.string(), std::move(*bytes)};
  };
  // The qualified name calls the library's function, not this one again. The reader refers to dir,
  // which lives until this call returns.
  return pelmot::platform::sim::importFlow(*text, path, read);
}

// Works from either a flow or captures; run() has already refused both together. With a flow,
// files is empty, so the count and the loop below do nothing.
int import(const ImportRequest& request) {
  if (std::count(request.files.begin(), request.files.end(), "-") > 1) {
    return pelmot::tools::usageError("pelmot-scene",
                                     "import: standard input given twice");
  }
  std::vector<pelmot::platform::sim::Capture> captures;
  for (const std::string& file : request.files) {
    // Unlike check(), the first unreadable capture ends the command, since a scene made from the
    // rest would lack an app. The order of the command line is kept because it decides which app
    // is on top.
    auto bytes = readCapture(file);
    if (!bytes) return kWrong;
    captures.push_back({file, std::move(*bytes)});
  }
  auto imported = request.flow.empty() ? pelmot::platform::sim::importCaptures(
                                             captures, request.bundles)
                                       : importFlow(request.flow);
  if (!imported.ok()) {
    sayProblem(imported.error().message);
    return kWrong;
  }
  // The import promises a scene that loads; a broken promise is said here
  // rather than written.
  auto loads = pelmot::platform::sim::parseScene(imported->text,
                                                 "the imported scene", ".");
  if (!loads.ok()) {
    sayProblem(loads.error().message);
    return kWrong;
  }
  // Warnings go to standard error, so they do not mix with a scene on standard output, and they
  // leave the exit status alone. They appear only once the scene is known to load.
  for (const std::string& warning : imported->warnings) sayProblem(warning);
  if (request.out.empty() || request.out == "-") {
    std::cout << imported->text << std::flush;
    return std::cout ? pelmot::tools::kExitOk : kWrong;
  }
  return writeWhole(request.out, imported->text, "scene file")
             ? pelmot::tools::kExitOk
             : kWrong;
}

constexpr char kCheckHelp[] =
    "Loads each FILE (- for standard input) as a scene of the simulated\n"
    "device and prints, for each installed app in z-order (bottom first),\n"
    "its bundle and run state and the element tree a snapshot gives: one\n"
    "node per line, indented by depth, with type, label, identifier, value\n"
    "and frame [x, y, w, h]; then an app's screens, if it has more than\n"
    "one, and each tap that leads to a screen. With several files, each\n"
    "file's trees follow a line \"FILE:\"; a file that does not load is\n"
    "named on stderr and the others are still checked.";

constexpr char kDrawHelp[] =
    "Writes an SVG picture of the whole screen to standard output, or to\n"
    "FILE once it is whole: the foreground apps in z-order with every\n"
    "node's frame, web pages cut to their web views, and the home screen's\n"
    "alert on top.";

constexpr char kImportHelp[] =
    "Makes a scene from captured hierarchies of real screens (the XML\n"
    "page-source form; - reads standard input): one app per capture, the\n"
    "last on top. An app's bundle is its application's bundleId, else the\n"
    "next --bundle, else one made from its name. The scene goes to\n"
    "standard output, or to FILE once it is whole. With --flow, one app\n"
    "whose screens are the flow's captures, the taps between them its go\n"
    "actions. Each kind of thing not\n"
    "imported as captured (an unknown type taken as \"other\") is one line\n"
    "on stderr, with the line where it first occurs and how many more.";

// These figures are written out by hand, so they have to be kept in step with the constants and
// usage errors the commands return.
const pelmot::tools::Section kExitStatus{
    "Exit status",
    "0  every scene loads (or the import is written)\n"
    "1  a scene or capture is wrong, or cannot be read or written\n"
    "2  bad usage"};

const pelmot::tools::Section kEnvironment{
    "Environment", "None: pelmot-scene reads only the files it is given."};

const pelmot::tools::Section kFiles{
    "Files",
    "share/pelmot-runner/scenes/scene.schema.json  the scene schema, which\n"
    "    an editor that knows a scene's \"$schema\" key checks it with"};

// The README's, which the docs test holds to it.
const pelmot::tools::Section kExamples{
    "Examples",
    "pelmot-scene check scenes/demo.json scenes/save-password.json\n"
    "    print what the device makes of two scenes\n"
    "pelmot-scene draw -o demo.svg scenes/demo.json\n"
    "    draw the demo's whole screen\n"
    "pelmot-scene import -o scenes/join.json docs/join-capture.xml\n"
    "    make a scene of a captured screen"};

// Declares the commands, parses, then checks what the parser cannot and runs one command. The
// parser writes into checked, drawn and request by reference, so they must stay alive until
// parse() has returned.
int run(int argc, char** argv) {
  pelmot::tools::CommandLine line(
      "pelmot-scene", "check, draw and import scenes of the simulated device",
      "Checks scene files of the simulated device and shows the element\n"
      "trees the device would snapshot from them, as text or as a picture;\n"
      "makes scenes from captured screens. `pelmot-scene COMMAND --help`\n"
      "shows a command.");
  CLI::App& app = line.app();
  // Zero commands is let through so that the check after parsing can answer with a message naming
  // the three commands.
  app.require_subcommand(0, 1);
  std::vector<std::string> checked;
  CLI::App* checkCommand = app.add_subcommand(
      "check",
      "print the element trees of scenes, naming those that are wrong");
  // An empty group hides the positional from the parser's generated help; describe() supplies the
  // FILE... entry that users see.
  checkCommand->add_option("files", checked)->group("");
  line.describe(*checkCommand, {"pelmot-scene check FILE..."},
                {{"FILE...", "scene files; - reads standard input", true}},
                kCheckHelp);
  DrawRequest drawn;
  CLI::App* drawCommand =
      app.add_subcommand("draw", "draw the whole screen of a scene as SVG");
  drawCommand
      ->add_option("-o,--output", drawn.out,
                   "write the picture to FILE (default: standard output)")
      ->type_name("FILE");
  drawCommand
      ->add_option("--screen", drawn.screen,
                   "draw the screen NAME of every app that has it, as loaded\n"
                   "(default: each app's first, its tree)")
      ->type_name("NAME");
  drawCommand->add_option("file", drawn.file)->group("");
  line.describe(
      *drawCommand, {"pelmot-scene draw [-o FILE] [--screen NAME] FILE"},
      {{"FILE", "a scene file; - reads standard input", true}}, kDrawHelp);
  ImportRequest request;
  CLI::App* importCommand = app.add_subcommand(
      "import", "make a scene from captured screens of real apps");
  // A vector option would otherwise swallow the words after it. Taking exactly one per use means
  // that in "--bundle com.example.a x.xml" the file remains a capture, and TakeAll collects the
  // values when the option is repeated.
  importCommand
      ->add_option("--bundle", request.bundles,
                   "the bundle of the next capture without a bundleId")
      ->type_name("ID")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  importCommand
      ->add_option("-o,--output", request.out,
                   "write the scene to FILE (default: standard output)")
      ->type_name("FILE");
  importCommand
      ->add_option("--flow", request.flow,
                   "import the screens of one app and the taps between them\n"
                   "from the flow file FLOW (its captures relative to it)")
      ->type_name("FLOW");
  importCommand->add_option("captures", request.files)->group("");
  line.describe(
      *importCommand,
      {"pelmot-scene import [--bundle ID]... [-o FILE] CAPTURE...",
       "pelmot-scene import [-o FILE] --flow FLOW"},
      {{"CAPTURE...", "captured hierarchies; - reads standard input", true}},
      kImportHelp);
  line.describe(app, {"pelmot-scene check FILE...",
                      "pelmot-scene draw [-o FILE] [--screen NAME] FILE",
                      "pelmot-scene import [--bundle ID]... [-o FILE] "
                      "CAPTURE...",
                      "pelmot-scene import [-o FILE] --flow FLOW"});
  line.addSection(kExitStatus);
  line.addPageSection(kEnvironment);
  line.addPageSection(kFiles);
  line.addPageSection(kExamples);
  // A status here means the command line is already dealt with, so it is returned before any
  // command starts.
  if (auto status = line.parse(argc, argv)) return *status;
  if (app.get_subcommands().empty()) {
    return line.usageError(
        "no command given; the commands are check, draw and import");
  }
  // Safe to take the front: the list is not empty at this point and holds at most one command. It
  // is recognised below by comparing pointers with those add_subcommand returned.
  const CLI::App* chosen = app.get_subcommands().front();
  const std::vector<std::string>& rest = line.rest();
  if (chosen == checkCommand) {
    // Words left over by the parser are files too and go after those it bound, so both are checked
    // in one list.
    checked.insert(checked.end(), rest.begin(), rest.end());
    if (checked.empty()) {
      return line.usageError("check needs a scene FILE (- for standard input)");
    }
    return check(checked);
  }
  if (chosen == drawCommand) {
    // The positional holds a single file, so any leftover word means more than one was given.
    if (!rest.empty() || drawn.file.empty()) {
      return line.usageError(
          "draw takes one scene FILE (- for standard input)");
    }
    return draw(drawn);
  }
  // Only import remains once the other two commands have returned.
  request.files.insert(request.files.end(), rest.begin(), rest.end());
  // A flow names its own captures and makes one app, so captures or bundles beside it are refused:
  // "import --flow f.json x.xml" is a usage error.
  if (!request.flow.empty()) {
    if (!request.files.empty() || !request.bundles.empty()) {
      return line.usageError(
          "import takes --flow FLOW or CAPTURE files (with --bundle), not "
          "both");
    }
    return import(request);
  }
  if (request.files.empty()) {
    return line.usageError(
        "import needs a CAPTURE file (- for standard input)");
  }
  return import(request);
}

}  // namespace

// Exceptions that get past the commands, such as a JSON type error, end as one message and kWrong
// instead of terminating the program.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pelmot-scene: " << e.what() << '\n';
    return kWrong;
  }
}
