#include "platform/screen/portal/monitor_coverage.h"

#include <gtest/gtest.h>

namespace tlvr {
namespace {

// A desktop of two monitors side by side, the right one lower, as a
// compositor lists them.
const std::vector<NamedMonitor> kDesktop = {
    {"DP-1", {0, 0, 1280, 800}},
    {"", {1280, 100, 2080, 700}},
};

TEST(MonitorCoverage, NamesTheMonitorNotSharedThatTheAreaLiesOn) {
  const TRect left{0, 0, 1280, 800}, right{1280, 100, 2080, 700};
  struct Case {
    const char* what;
    TRect area;
    std::vector<TRect> shared;
    std::vector<NamedMonitor> desktop;
    std::string answer;  // "" when the area can be copied
  } const cases[] = {
      {"on the one shared", {10, 20, 300, 200}, {left}, kDesktop, ""},
      {"across both shared", {1200, 150, 1400, 300}, {left, right}, kDesktop, ""},
      {"off the desktop below the right one: black, as elsewhere",
       {1200, 650, 1400, 750},
       {left, right},
       kDesktop,
       ""},
      {"reaching onto the one left out",
       {1200, 150, 1400, 300},
       {left},
       kDesktop,
       "part of the area lies on the monitor at 1280,100 (800x600), which is not shared for "
       "recording"},
      {"wholly on the one left out, named",
       {1300, 150, 1400, 300},
       {left},
       {{"DP-1", left}, {"HDMI-2", right}},
       "part of the area lies on monitor \"HDMI-2\", which is not shared for recording"},
      {"the named one left out",
       {10, 20, 300, 200},
       {right},
       kDesktop,
       "part of the area lies on monitor \"DP-1\", which is not shared for recording"},
      {"desktop unknown: outside the shared is refused",
       {1270, 150, 1300, 300},
       {left},
       {},
       "part of the area, at 1280,150, lies outside the monitors shared for recording"},
      {"desktop unknown: inside the shared", {10, 20, 300, 200}, {left}, {}, ""},
      {"an empty area", {10, 20, 10, 200}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UnsharedPartOf(c.area, c.shared, c.desktop), c.answer);
  }
}

}  // namespace
}  // namespace tlvr
