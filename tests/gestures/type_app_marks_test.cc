// type-app through the runner, whose progress marks it carries when it
// failed or was slow: the runner serving a real socket on its own thread,
// over a simulated device on a virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sim/device.h"
#include "tests/support/serving_harness.h"
#include "tests/support/test_support.h"

namespace pelmot::gestures {
namespace {

using nlohmann::json;

constexpr char kScene[] = R"({"apps": [
  {"bundle": "com.example.shop", "tree": [
    {"type": "textField", "placeholder": "Email", "frame": [20, 140, 350, 44]}
  ]},
  {"bundle": "com.example.hung", "snapshot_delay": 21, "tree": [
    {"type": "textField", "placeholder": "Email", "frame": [20, 460, 350, 44]}
  ]},
  {"bundle": "com.example.slow", "snapshot_delay": 0.5,
   "keyboard": {"ignores_done": true}, "tree": [
    {"type": "textField", "placeholder": "Email", "frame": [20, 300, 350, 44],
     "focus_delay": 3.6}
  ]}
]})";

class TypeAppMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = testing::deviceFor(kScene);
    ASSERT_NE(device_, nullptr);
    harness_ = std::make_unique<testing::ServingHarness>(*device_);
    ASSERT_TRUE(harness_->serving());
  }

  json ask(const std::string& line) { return harness_->ask(line + "\n"); }

  std::unique_ptr<platform::sim::SimDevice> device_;
  std::unique_ptr<testing::ServingHarness> harness_;
};

TEST_F(TypeAppMarks, OnlyFailedOrSlowRepliesCarryTheirMarksInOrder) {
  // Unusable arguments fail before the body leaves a mark.
  EXPECT_REPLY(
      ask("type-app com.example.shop 0,0,390,844 x Email"),
      R"({"ok":false,"error":"type-app <bundle> <x,y,w,h> <n> <label> [<text>]",
          "marks":[],"ms":0})");

  EXPECT_REPLY(ask("type-app com.example.shop 0,0,390,844 1 Email"),
               R"({"ok":false,"error":"no field 'Email'","ms":0,
                   "marks":["begin 0","elements app0 snapshot 0",
                            "elements app0 read 0"]})");

  // Quick: done in a quarter of a second, so no marks.
  EXPECT_REPLY(ask("type-app com.example.shop 0,0,390,844 0 Email a%40b.c"),
               R"({"ok":true,"typed":"Email","cleared":0,"keyboard":"down",
                   "holds":5,"ms":250})");

  // Slow: every snapshot takes half a second, the field takes 3.6 s to
  // focus and the keyboard ignores its bar, so the whole takes over 10 s.
  json slow = ask("type-app com.example.slow 0,0,390,844 0 Email abc");
  EXPECT_EQ(slow["ok"], true) << slow.dump();
  EXPECT_EQ(slow["keyboard"], "up") << slow.dump();
  EXPECT_GT(slow["ms"].get<int>(), 10000) << slow.dump();
  ASSERT_TRUE(slow["marks"].is_array()) << slow.dump();
  const json& marks = slow["marks"];
  ASSERT_GE(marks.size(), 8u) << slow.dump();
  EXPECT_EQ(marks[0], "begin 0");
  EXPECT_EQ(marks[1], "elements app0 snapshot 0");
  EXPECT_EQ(marks[2], "elements app0 read 500");
  EXPECT_EQ(marks[3], "field found 500");
  EXPECT_EQ(marks[4], "tapped 500");
  EXPECT_EQ(marks[5], "focus not yet 500");
  // The keyboard's outcome, then the read of what the field holds.
  ASSERT_GE(marks.size(), 3u);
  EXPECT_EQ(marks[marks.size() - 3].get<std::string>().rfind("keyboard up ", 0),
            0u)
      << slow.dump();
  EXPECT_EQ(marks.back().get<std::string>().rfind("elements app0 read ", 0), 0u)
      << slow.dump();
}

TEST_F(TypeAppMarks, AJobPastItsLimitTapsNothingMoreAndMarksNothingLater) {
  // Two snapshots of 21 s: the one the keyboard check takes runs past the
  // 40 s limit, where its wait ends; "Done" is not tapped after that.
  device_->clearRecord();
  const json reply = ask("type-app com.example.hung 0,0,390,844 0 Email abc");
  EXPECT_EQ(reply["gave_up"], true) << reply.dump();
  EXPECT_EQ(reply["ms"], 40000) << reply.dump();
  ASSERT_TRUE(reply["marks"].is_array()) << reply.dump();
  for (const json& mark : reply["marks"]) {
    const std::string text = mark.get<std::string>();
    EXPECT_LE(std::stoi(text.substr(text.rfind(' ') + 1)), 40000) << text;
  }
  // The runner is free, and the device saw one tap: the field's.
  EXPECT_FALSE(ask("ping").contains("busy"));
  int taps = 0;
  for (const json& event : device_->events()) {
    if (event["event"] == "tap") ++taps;
  }
  EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace pelmot::gestures
