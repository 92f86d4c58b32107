// The settings a runner is made with, as the environment gives them: each
// variable read once, and what each value, missing or empty or malformed,
// comes to.
#include "runner/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/serving_harness.h"

namespace pelmot::runner {
namespace {

// Runs tables of variables through settingsFrom and compares the fields that come back; a second
// table hands texts straight to parentFrom, the parsing rule for the parent pid. The environment
// is passed in as a look-up function, so the first test can wrap it and count what is asked for.
// Each row gets its own count and look-up, so rows do not affect one another.
struct SettingsCase {
  const char* what;
  testing::Variables variables;
  std::string socketPath;
  // Zero covers missing, empty and malformed alike: "12 " gives 0, while "+042" gives 42, its
  // leading zero not making it octal.
  std::int32_t parent;
  std::string version;
  // nullopt means neither root variable is set; an empty string means the one that won is set but
  // empty.
  std::optional<std::string> systemRoot;
};

TEST(Settings, EachVariableGivesItsSettingAndNothingElseIsRead) {
  const std::vector<SettingsCase> cases = {
      {"nothing set", {}, "", 0, "", std::nullopt},
      {"all set",
       {{"PELMOT_RUNNER_SOCKET", "/run/r.sock"},
        {"PELMOT_RUNNER_PARENT", "+042"},
        {"PELMOT_RUNNER_VERSION", "2.0 beta"},
        {"SIMULATOR_ROOT", "/a"},
        {"IPHONE_SIMULATOR_ROOT", "/b"}},
       "/run/r.sock",
       42,
       "2.0 beta",
       "/a"},
      {"empty values",
       {{"PELMOT_RUNNER_SOCKET", ""},
        {"PELMOT_RUNNER_PARENT", ""},
        {"PELMOT_RUNNER_VERSION", ""}},
       "",
       0,
       "",
       std::nullopt},
      {"a parent that is no pid",
       {{"PELMOT_RUNNER_PARENT", "12 "}, {"PELMOT_RUNNER_SOCKET", " s "}},
       " s ",
       0,
       "",
       std::nullopt},
      {"a version not UTF-8 kept as given",
       {{"PELMOT_RUNNER_VERSION", "v\xff"}},
       "",
       0,
       "v\xff",
       std::nullopt},
      // A root that is set wins even when empty; the older name only when
      // the newer is unset.
      {"an empty root",
       {{"SIMULATOR_ROOT", ""}, {"IPHONE_SIMULATOR_ROOT", "/b"}},
       "",
       0,
       "",
       ""},
      {"the older root name",
       {{"IPHONE_SIMULATOR_ROOT", "/b"}},
       "",
       0,
       "",
       "/b"},
      {"the older name empty", {{"IPHONE_SIMULATOR_ROOT", ""}}, "", 0, "", ""},
      {"other variables",
       {{"HOME", "/root"}, {"PELMOT_RUNNER_SOCKETS", "x"}},
       "",
       0,
       "",
       std::nullopt},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, int> asked;
    // The look-up holds the map by reference, so the map is declared first and outlives it.
    const platform::Environment environment =
        [&asked, lookUp = testing::environmentOf(c.variables)](
            const std::string& name) {
          // A name's first look-up inserts a zero, so one read leaves 1. Unset names are counted
          // too.
          ++asked[name];
          return lookUp(name);
        };
    const Settings settings = settingsFrom(environment);
    EXPECT_EQ(settings.socketPath, c.socketPath);
    EXPECT_EQ(settings.parent, c.parent);
    EXPECT_EQ(settings.version, c.version);
    EXPECT_EQ(settings.systemRoot, c.systemRoot);
    // Six hours in every row, since no variable here changes it.
    EXPECT_EQ(settings.idleSeconds, 21600.0);
    // Read once, and only the runner's own variables.
    for (const auto& [name, times] : asked) {
      // Only names that were asked for are in the map, so the older root name may go unread when
      // the newer one is set.
      EXPECT_EQ(times, 1) << name;
      // With position 0, rfind can match only at the start, which makes this a prefix test.
      EXPECT_TRUE(name.rfind("PELMOT_RUNNER_", 0) == 0 ||
                  name == "SIMULATOR_ROOT" || name == "IPHONE_SIMULATOR_ROOT")
          << name;
    }
  }
  // No look-up at all gives the defaults.
  EXPECT_EQ(settingsFrom(platform::Environment()).socketPath, "");
}

TEST(ParentVariable, StrictDecimalOrNoWatch) {
  // 2147483647 is the largest std::int32_t; one more gives 0 instead of wrapping.
  const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases =
      {
          {"123", 123},
          {"+123", 123},
          {"000123", 123},
          {"1", 1},
          {"2147483647", 2147483647},
          {"0", 0},
          {"-5", 0},
          {"", 0},
          {std::nullopt, 0},
          {"12a", 0},
          {" 12", 0},
          {"12 ", 0},
          {"2147483648", 0},
          {"+", 0},
          {"-", 0},
          {"+-1", 0},
          {"0x10", 0},
          {"-2147483649", 0},
      };
  for (const auto& [text, pid] : cases) {
    // The quotes make stray blanks visible in a failure message.
    EXPECT_EQ(parentFrom(text), pid) << (text ? "\"" + *text + "\"" : "absent");
  }
}

}  // namespace
}  // namespace pelmot::runner
