/*
 * Checks that a screen point keeps its value when turned into a coordinate through an app, and
 * that a tap at such a point reaches whichever app shows something there, not the app that made
 * the coordinate.
 */
#include "platform/screen_point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/device.h"
#include "tests/support/test_support.h"

namespace pelmot::platform {
namespace {

TEST(ScreenPoint, TapsLandOnTheScreenWhateverAppMadeThem) {
  auto device = testing::deviceFor(R"({"apps": [
    {"bundle": "com.example.under", "tree": [
      {"type": "textField", "identifier": "field",
       "frame": [20, 300, 350, 40]}]},
    {"bundle": "com.example.over", "tree": [
      {"type": "button", "label": "Over", "frame": [20, 100, 100, 40]}]}]})");
  ASSERT_TRUE(device);
  auto over = device->application("com.example.over");
  const std::vector<Point> points = {{0, 0}, {25.5, 310}, {389, 843}};
  for (const Point& p : points) {
    EXPECT_EQ(screenCoordinate(*over, p)->screenPoint(), p);
  }
  // The top app shows nothing there, so the touch reaches the field below.
  tapScreenPoint(*over, {40, 320});
  // The button of the upper app ends at y 140 (100 + 40), while the field covers y 300 to 340, so
  // (40, 320) lies on the field alone.
  EXPECT_EQ(device->focusedIdentifier("com.example.under"), "field");
  ASSERT_EQ(device->events().size(), 1u);
  EXPECT_EQ(device->events()[0]["point"], nlohmann::json({40.0, 320.0}));
  EXPECT_TRUE(device->issues().empty());
}

}  // namespace
}  // namespace pelmot::platform
