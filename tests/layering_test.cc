// Every folder shares one include root, so a header included the wrong way
// (a feature reaching into the runner, the platform into a feature) would
// build without a word when it needs no linking. This reads the includes of
// every source file and holds them to the layers' order; build folders and
// hidden ones are not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The project folders each folder's files may include from, itself
// included. Programs, tests, benchmarks and fuzz targets may include any.
const std::map<std::string, std::set<std::string>>& allowed() {
  static const std::map<std::string, std::set<std::string>> layers = {
      {"platform", {"platform"}},
      {"platform/sim", {"platform", "platform/sim"}},
      {"platform/os", {"platform", "platform/os"}},
      {"command", {"platform", "command"}},
      {"system", {"platform", "command", "system"}},
      {"screen", {"platform", "command", "screen"}},
      {"gestures", {"platform", "command", "screen", "gestures"}},
      {"runner", {"platform", "platform/os", "command", "runner"}},
      {"picture", {"platform", "command", "picture"}},
      {"picture/sim", {"platform", "platform/sim", "picture", "picture/sim"}},
  };
  return layers;
}

// The runner's one file that names the features.
const std::set<std::string> kCommandTable = {"runner/command_table.h",
                                             "runner/command_table.cc"};
const std::set<std::string> kFeatures = {"system", "screen", "gestures"};
const std::set<std::string> kAnything = {"tools", "tests",  "bench", "fuzz",
                                         "build", "scenes", "docs"};

// The folder an included path lives in: "platform/sim/device.h" gives
// "platform/sim", "runner/work.h" gives "runner".
std::string folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.generic_string();
}

TEST(Layering, EveryIncludeFollowsTheLayersOrder) {
  const fs::path root = PELMOT_SOURCE_DIR;
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> wrong;
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    const std::string top = relative.begin()->string();
    if (it->is_directory()) {
      // Build folders hold generated files, and one may sit anywhere in
      // the tree under any name; each is known by the cache CMake keeps.
      if (top.starts_with(".") || kAnything.contains(top) ||
          fs::exists(it->path() / "CMakeCache.txt")) {
        it.disable_recursion_pending();
      }
      continue;
    }
    const std::string extension = relative.extension().string();
    if (extension != ".h" && extension != ".cc") continue;
    const std::string file = relative.generic_string();
    const std::string folder = folderOf(file);
    auto rule = allowed().find(folder);
    if (rule == allowed().end()) {
      wrong.push_back(file + ": its folder has no place in the layers");
      continue;
    }
    ++files;
    std::ifstream in(it->path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string target = folderOf(match[1].str());
      if (target.empty()) continue;  // generated or local headers
      if (rule->second.contains(target)) continue;
      if (kCommandTable.contains(file) && kFeatures.contains(target)) continue;
      wrong.push_back(file + " includes \"" + match[1].str() + "\"");
    }
  }
  EXPECT_GT(files, 20) << "no sources found under " << root;
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

}  // namespace
