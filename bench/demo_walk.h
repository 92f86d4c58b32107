#pragma once

#include <string>
#include <vector>

// The README's walk through the demo as the lines a host sends, for the
// benchmarks that time it through the socket.
namespace pelmot::bench {

inline const std::vector<std::string>& demoWalk() {
  static const std::vector<std::string> lines = {
      "read\n",
      "tap 0 Allow\n",
      "read-app com.example.shop 0,0,390,844\n",
      "type-app com.example.shop 0,0,390,844 0 Email ada%40example.org\n",
      "type-app com.example.shop 0,0,390,844 0 Password Tr0ub4dor%263\n",
      "tap-app com.example.shop 0,0,390,844 0 Sign%20in\n",
      "read-sheet com.example.shop\n",
      "tap-sheet com.example.shop 0 Not%20Now\n",
      "tap-app com.example.shop 0,0,390,844 0 Browse\n",
      "read-app com.example.browser 0,0,390,844\n",
      "type-app com.example.browser 0,0,390,844 0 Address\n",
      "swipe-app com.example.browser 0,0,390,844 0 3000\n",
      "swipe-app com.example.browser 0,0,390,844 0 3000\n",
      "read-app com.example.browser 0,0,390,844\n",
  };
  return lines;
}

}  // namespace pelmot::bench
