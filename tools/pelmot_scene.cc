// pelmot-scene: checks a scene file of the simulated device and shows the
// element trees the device would snapshot from it, as text or as a picture.

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>

#include "picture/scene_picture.h"
#include "platform/element_types.h"
#include "platform/sim/device.h"
#include "platform/snapshot_walk.h"

namespace {

using pelmot::platform::AppState;
using pelmot::platform::Snapshot;
using pelmot::platform::sim::ClockMode;
using pelmot::platform::sim::SimDevice;

constexpr char kUsage[] =
    "usage: pelmot-scene check FILE\n"
    "       pelmot-scene draw FILE\n"
    "\n"
    "Loads FILE as a scene of the simulated device and prints, for each\n"
    "installed app in z-order (bottom first), its bundle and run state and\n"
    "the element tree a snapshot gives: one node per line, indented by\n"
    "depth, with type, label, identifier, value and frame [x, y, w, h].\n"
    "\n"
    "draw writes an SVG picture of the whole screen to standard output:\n"
    "the foreground apps in z-order with every node's frame, web pages cut\n"
    "to their web views, and the home screen's alert on top.\n"
    "\n"
    "Exits 0 when the scene loads; prints the scene error on one line to\n"
    "stderr and exits 2 when it does not.\n";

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

int check(const std::string& path) {
  auto device = load(path);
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

int draw(const std::string& path) {
  auto device = load(path);
  if (!device) return 2;
  std::cout << pelmot::picture::scenePicture(*device);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 &&
        (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
      std::cout << kUsage;
      return 0;
    }
    const std::string command = argc == 3 ? argv[1] : "";
    if (command == "check") return check(argv[2]);
    if (command == "draw") return draw(argv[2]);
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "pelmot-scene: " << e.what() << '\n';
    return 2;
  }
}
