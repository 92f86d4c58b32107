// pelmot-scene: checks a scene file of the simulated device and shows the
// element trees the device would snapshot from it, as text or as a picture;
// and makes scenes from captured screens.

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
#include "platform/sim/scene.h"
#include "platform/snapshot_walk.h"

namespace {

using pelmot::platform::AppState;
using pelmot::platform::Snapshot;
using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

std::string usage();

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false,
                                   nlohmann::json::error_handler_t::replace);
}

std::string number(double d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", d);
  return buffer;
}

void printNode(std::ostream& out, const Snapshot& node, int depth) {
  out << std::string(static_cast<std::size_t>(depth) * 2 + 2, ' ')
      << pelmot::platform::elementTypeName(node.elementType) << ' '
      << quoted(node.label);
  if (!node.identifier.empty()) out << " id=" << quoted(node.identifier);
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

void print(std::ostream& out, const Snapshot& root) {
  pelmot::platform::walkSnapshot(root, [&out](const Snapshot& node, int depth) {
    printNode(out, node, depth);
    return pelmot::platform::Visit::kDescend;
  });
}

// The scene loaded on a virtual clock (snapshot delays in the scene cost
// no real time here); null after printing the error on one line.
std::unique_ptr<SimDevice> load(const std::string& path) {
  auto device = SimDevice::fromFile(path, ClockMode::kVirtual);
  if (!device.ok()) {
    std::string message = device.error().message;
    for (char& c : message) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::cerr << message << '\n';
    return nullptr;
  }
  return std::move(*device);
}

int check(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << usage();
    return 2;
  }
  auto device = load(args[0]);
  if (!device) return 2;
  std::ostringstream out;
  for (const auto& bundle : device->bundles()) {
    auto app = device->application(bundle);
    const AppState state = app->state();
    out << bundle << " (state " << static_cast<int>(state) << ")\n";
    auto snapshot = app->snapshot();
    if (!snapshot.ok()) {
      out << "  no snapshot: " << snapshot.error().message << '\n';
      continue;
    }
    print(out, *snapshot);
  }
  std::cout << out.str();
  return 0;
}

int draw(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << usage();
    return 2;
  }
  auto device = load(args[0]);
  if (!device) return 2;
  std::cout << pelmot::picture::sim::scenePicture(*device);
  return 0;
}

std::string oneLine(std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return message;
}

// The bytes of a capture, or absent after printing why they cannot be read.
std::optional<std::string> readCapture(const std::string& path) {
  if (path == "-") {
    std::string bytes{std::istreambuf_iterator<char>(std::cin),
                      std::istreambuf_iterator<char>()};
    if (std::cin.bad()) {
      std::cerr << "-: cannot read standard input\n";
      return std::nullopt;
    }
    return bytes;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    std::cerr << oneLine(path + ": is a directory, not a capture file") << '\n';
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) {
    bytes.assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  }
  if (!in && !in.eof()) {
    std::cerr << oneLine(path + ": cannot read: " + std::strerror(errno))
              << '\n';
    return std::nullopt;
  }
  return bytes;
}

// Writes the whole scene or nothing: an earlier OUT stays as it was when
// the new one cannot be written.
bool writeWhole(const std::string& out, const std::string& text) {
  std::error_code ignored;
  if (std::filesystem::is_directory(out, ignored)) {
    std::cerr << oneLine(out + ": is a directory, not a scene file") << '\n';
    return false;
  }
  const std::string partial = out + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) {
      std::cerr << oneLine(out + ": cannot write: " + std::strerror(errno))
                << '\n';
      std::remove(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), out.c_str()) != 0) {
    std::cerr << oneLine(out + ": cannot write: " + std::strerror(errno))
              << '\n';
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

int import(const std::vector<std::string>& args) {
  std::vector<std::string> bundles;
  std::string out;
  std::vector<std::string> files;
  bool onlyFiles = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!onlyFiles && (arg == "--bundle" || arg == "-o")) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::cerr << "pelmot-scene import: " << arg << " needs a value\n";
        return 2;
      }
      (arg == "-o" ? out : bundles.emplace_back()) = args[++i];
    } else if (!onlyFiles && arg == "--") {
      onlyFiles = true;
    } else if (!onlyFiles && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "pelmot-scene import: unknown option " << oneLine(arg)
                << '\n';
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr << usage();
    return 2;
  }
  std::vector<pelmot::platform::sim::Capture> captures;
  bool stdinRead = false;
  for (const std::string& file : files) {
    if (file == "-") {
      if (stdinRead) {
        std::cerr << "pelmot-scene import: standard input given twice\n";
        return 2;
      }
      stdinRead = true;
    }
    auto bytes = readCapture(file);
    if (!bytes) return 2;
    captures.push_back({file, std::move(*bytes)});
  }
  auto imported = pelmot::platform::sim::importCaptures(captures, bundles);
  if (!imported.ok()) {
    std::cerr << oneLine(imported.error().message) << '\n';
    return 2;
  }
  // The import promises a scene that loads; a broken promise is said here
  // rather than written.
  auto loads = pelmot::platform::sim::parseScene(imported->text,
                                                 "the imported scene", ".");
  if (!loads.ok()) {
    std::cerr << oneLine(loads.error().message) << '\n';
    return 2;
  }
  for (const std::string& warning : imported->warnings) {
    std::cerr << oneLine(warning) << '\n';
  }
  if (out.empty() || out == "-") {
    std::cout << imported->text << std::flush;
    return std::cout ? 0 : 2;
  }
  return writeWhole(out, imported->text) ? 0 : 2;
}

// The subcommands: name, the arguments after it, what it does (a paragraph
// of the help), and the function given those arguments. The usage and
// --help are printed from this table.
struct Subcommand {
  std::string_view name;
  std::string_view synopsis;
  std::string_view help;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Subcommand kSubcommands[] = {
    {"check", "FILE",
     "Loads FILE as a scene of the simulated device and prints, for each\n"
     "installed app in z-order (bottom first), its bundle and run state and\n"
     "the element tree a snapshot gives: one node per line, indented by\n"
     "depth, with type, label, identifier, value and frame [x, y, w, h].\n",
     check},
    {"draw", "FILE",
     "draw writes an SVG picture of the whole screen to standard output:\n"
     "the foreground apps in z-order with every node's frame, web pages cut\n"
     "to their web views, and the home screen's alert on top.\n",
     draw},
    {"import", "[--bundle ID]... [-o OUT] CAPTURE...",
     "import makes a scene from captured hierarchies of real screens (the\n"
     "XML page-source form; \"-\" reads standard input): one app per\n"
     "capture, the last on top. An app's bundle is its application's\n"
     "bundleId, else the next --bundle, else one made from its name. The\n"
     "scene goes to standard output, or to OUT once it is whole. Each\n"
     "thing not imported as captured (an unknown type taken as \"other\")\n"
     "is one line on stderr.\n",
     import},
};

std::string usage() {
  std::string text;
  for (const Subcommand& subcommand : kSubcommands) {
    text += text.empty() ? "usage: " : "       ";
    text += "pelmot-scene ";
    text += subcommand.name;
    text += ' ';
    text += subcommand.synopsis;
    text += '\n';
  }
  for (const Subcommand& subcommand : kSubcommands) {
    text += '\n';
    text += subcommand.help;
  }
  text +=
      "\n"
      "Exits 0 when the scene loads (or is imported); prints the error on\n"
      "one line to stderr and exits 2 when it does not.\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::cout << usage();
      return 0;
    }
    for (const Subcommand& subcommand : kSubcommands) {
      if (!args.empty() && args[0] == subcommand.name) {
        return subcommand.run({args.begin() + 1, args.end()});
      }
    }
    std::cerr << usage();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "pelmot-scene: " << e.what() << '\n';
    return 2;
  }
}
