// The walk through the demo that the README shows, through the real
// programs: the runner serving the demo scene with an event log, driven by
// the command-line client as a host would drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/demo_walk.h"
#include "tests/support/processes.h"
#include "tests/support/runner_process.h"

namespace {

using nlohmann::json;
using pelmot::testing::cleanEnvironment;
using pelmot::testing::slurp;
using pelmot::testing::waitFor;
using Outcome = pelmot::testing::ProgramOutcome;

constexpr const char* kEmail = pelmot::testing::kDemoEmail;
constexpr const char* kPassword = pelmot::testing::kDemoPassword;
const std::string kWindow = pelmot::testing::kDemoWindow;

json withoutMs(json reply) {
  if (reply.is_object()) reply.erase("ms");
  return reply;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The labels of a read-app reply's elements.
std::vector<std::string> labelsOf(const json& reply) {
  std::vector<std::string> labels;
  for (const json& element : reply.value("elements", json::array())) {
    labels.push_back(element.value("label", ""));
  }
  return labels;
}

bool lists(const json& reply, const std::string& label) {
  const std::vector<std::string> labels = labelsOf(reply);
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

class DemoWalk : public pelmot::testing::RunnerProcessTest {
 protected:
  DemoWalk() : RunnerProcessTest("pelmot-demo-walk") {}

  void SetUp() override { startRunner({"--events", events_}); }

  // Runs the client; its reply, with "exit" set to its exit status.
  json pelmot(const std::vector<std::string>& args) {
    const Outcome outcome = client(args);
    json reply = json::parse(outcome.out, nullptr, /*allow_exceptions=*/false);
    if (!reply.is_object())
      reply = json{{"no_reply", outcome.out + outcome.err}};
    reply["exit"] = outcome.status;
    return reply;
  }
};

TEST_F(DemoWalk, FromTheAlertThroughTheLoginFormToTheEndOfThePage) {
  ASSERT_JSON(pelmot({"wait"})["exit"], 0) << runnerErrors();

  // The home screen's alert comes first; it takes every touch until
  // answered.
  json read = pelmot({"read"});
  ASSERT_TRUE(read["alert"].is_object()) << read.dump();
  EXPECT_EQ(read["alert"]["buttons"][1]["label"], "Allow");
  EXPECT_EQ(withoutMs(pelmot({"tap", "0", "Allow"})),
            json({{"ok", true}, {"tapped", "Allow"}, {"exit", 0}}));

  // The shop's login form.
  const json shop = pelmot({"read-app", "com.example.shop", kWindow});
  EXPECT_TRUE(lists(shop, "Email") && lists(shop, "Password")) << shop.dump();

  const auto type = [&](const std::string& bundle,
                        std::vector<std::string> rest) {
    std::vector<std::string> args = {"type-app", bundle, kWindow, "0"};
    args.insert(args.end(), rest.begin(), rest.end());
    return withoutMs(pelmot(args));
  };
  EXPECT_EQ(type("com.example.shop", {"Email", kEmail}),
            json::parse(R"({"ok":true,"typed":"Email","cleared":0,
                            "keyboard":"down","holds":24,"exit":0})"));
  EXPECT_EQ(type("com.example.shop", {"Password", kPassword}),
            json::parse(R"({"ok":true,"typed":"Password","cleared":0,
                            "keyboard":"down","holds":17,"exit":0})"));

  // Signing in shows the save-password sheet; the host says not now.
  EXPECT_EQ(
      pelmot({"tap-app", "com.example.shop", kWindow, "0", "Sign in"})["via"],
      "label");
  const json sheet = pelmot({"read-sheet", "com.example.shop"});
  EXPECT_EQ(sheet["alert"].value("not_now", ""), "Not Now") << sheet.dump();
  EXPECT_EQ(pelmot({"tap-sheet", "com.example.shop", "0", "Not Now"})["ok"],
            true);

  // The "Browse" tab brings the browser to the front; its address field
  // holds text, which typing without a text clears.
  EXPECT_EQ(
      pelmot({"tap-app", "com.example.shop", kWindow, "0", "Browse"})["ok"],
      true);
  const json page = pelmot({"read-app", "com.example.browser", kWindow});
  EXPECT_EQ(page["page"], "Summer Sale – Shop") << page.dump();
  EXPECT_TRUE(lists(page, "Address")) << page.dump();
  EXPECT_EQ(type("com.example.browser", {"Address"}),
            json::parse(R"({"ok":true,"typed":"Address","cleared":16,
                            "keyboard":"down","holds":0,"exit":0})"));

  // To the end of the long page: the second swipe moves nothing, which is
  // how the host learns that it got there.
  const auto swipe = [&](const std::string& dy) {
    return withoutMs(
        pelmot({"swipe-app", "com.example.browser", kWindow, "0", dy}));
  };
  EXPECT_JSON(swipe("3000"), json::parse(R"({"ok":true,"moved":true,"drags":10,
                            "from":[195,445.5],"to":[195,145.5],"exit":0})"));
  EXPECT_JSON(swipe("3000"), json::parse(R"({"ok":true,"moved":false,"drags":1,
                            "from":[195,445.5],"to":[195,145.5],"exit":0})"));
  const json end = pelmot({"read-app", "com.example.browser", kWindow});
  EXPECT_TRUE(lists(end, "Contact us")) << end.dump();
  EXPECT_FALSE(lists(end, "Summer Sale")) << end.dump();
  EXPECT_JSON(pelmot({"quit"})["exit"], 0);
  EXPECT_EQ(waitFor(runner_, std::chrono::seconds(10)), 0) << runnerErrors();
  runner_ = -1;

  // The log shows that text was typed, and how much, never what.
  const std::string log = slurp(events_);
  const std::string errors = runnerErrors();
  EXPECT_NE(log.find(R"("characters":24)"), std::string::npos);
  for (const std::string& secret :
       {std::string(kEmail), std::string(kPassword)}) {
    std::vector<std::string> forms = {
        secret, pelmot::platform::addingPercentEncoding(secret),
        json(secret).dump()};
    for (const char* part : {"lovelace", "tr0ub4dor"}) forms.push_back(part);
    for (const std::string& form : forms) {
      SCOPED_TRACE(form);
      EXPECT_EQ(lowered(log).find(lowered(form)), std::string::npos);
      EXPECT_EQ(lowered(errors).find(lowered(form)), std::string::npos);
    }
  }
}

}  // namespace
