// The form table's layout rule, as both windows apply it: at its designed
// size every control is where the table puts it; resized, and at other
// dpis, the frame and the panel meet, the panel keeps its width at the
// right, and the progress bar stays at the panel's bottom, as wide as the
// panel less its margins.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/form_table.h"

namespace tlvr::form {

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}

namespace {

TEST(FormTable, PlacesEveryControlAsDesignedAtTheDesignedSize) {
  for (const Control& c : kControls) {
    SCOPED_TRACE(std::string(c.name));
    const Rect parent = ParentDesign(c);
    EXPECT_EQ(Place(c, parent.width, parent.height), c.design);
  }
  EXPECT_EQ(Find("Panel1").design.width, kPanelWidth);
  EXPECT_EQ(Find("Shape1").design.width + kPanelWidth, kClientWidth);
}

TEST(FormTable, AnchorsHoldAtOtherSizesAndDpis) {
  struct Case {
    int dpi;
    int width, height;  // the client area, in pixels at that dpi
    Rect shape, panel, prog;
  };
  const Case cases[] = {
      {96, 1000, 700, {0, 0, 914, 700}, {914, 0, 86, 700}, {6, 676, 73, 17}},
      // 646 x 382 at 150% and 125%; each distance is scaled on its own.
      {144, 969, 573, {0, 0, 840, 573}, {840, 0, 129, 573}, {9, 536, 109, 26}},
      {120, 808, 478, {0, 0, 700, 478}, {700, 0, 108, 478}, {8, 448, 91, 21}},
      {192, 1292, 764, {0, 0, 1120, 764}, {1120, 0, 172, 764}, {12, 716, 146, 34}},
      // Smaller than the panel: the panel stays in the window, the frame
      // has no width, the bar stays at the panel's top.
      {96, 60, 20, {0, 0, 0, 20}, {0, 0, 86, 20}, {6, 0, 73, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dpi << " dpi, " << c.width << "x" << c.height);
    const Rect panel = Place(Find("Panel1"), c.width, c.height, c.dpi);
    EXPECT_EQ(Place(Find("Shape1"), c.width, c.height, c.dpi), c.shape);
    EXPECT_EQ(panel, c.panel);
    EXPECT_EQ(Place(Find("prog"), panel.width, panel.height, c.dpi), c.prog);
    EXPECT_EQ(Place(Find("btIniciar"), panel.width, panel.height, c.dpi),
              (Rect{Scale(5, c.dpi), Scale(8, c.dpi), Scale(75, c.dpi), Scale(25, c.dpi)}));
  }
}

// At 100%, 150% and 200% the panel's controls each keep their own room:
// none covers another, and each lies across the panel's width (a check box
// wider than the panel is cut at its edge, its caption fitted to the room).
TEST(FormTable, PanelControlsLieApartAtEveryScale) {
  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE(::testing::Message() << dpi << " dpi");
    const Rect panel =
        Place(Find("Panel1"), Scale(kClientWidth, dpi), Scale(kClientHeight, dpi), dpi);
    std::vector<std::pair<std::string_view, Rect>> placed;
    for (const Control& c : kControls) {
      if (c.parent != "Panel1") continue;
      Rect r = Place(c, panel.width, panel.height, dpi);
      r.width = std::min(r.width, panel.width - r.left);
      EXPECT_GT(r.width, 0) << c.name;
      EXPECT_LE(r.top + r.height, panel.height) << c.name;
      placed.emplace_back(c.name, r);
    }
    for (size_t i = 0; i < placed.size(); ++i) {
      for (size_t j = i + 1; j < placed.size(); ++j) {
        const Rect& a = placed[i].second;
        const Rect& b = placed[j].second;
        const bool apart = a.left + a.width <= b.left || b.left + b.width <= a.left ||
                           a.top + a.height <= b.top || b.top + b.height <= a.top;
        EXPECT_TRUE(apart) << placed[i].first << " and " << placed[j].first << " overlap";
      }
    }
  }
}

TEST(FormTable, InsideFrameIsEmptyWhenTheFrameFillsIt) {
  EXPECT_EQ(InsideFrame({0, 0, 560, 382}, 2), (Rect{2, 2, 556, 378}));
  EXPECT_EQ(InsideFrame({0, 0, 840, 573}, 3), (Rect{3, 3, 834, 567}));
  EXPECT_EQ(InsideFrame({0, 0, 3, 382}, 2), (Rect{2, 2, 0, 378}));
}

}  // namespace
}  // namespace tlvr::form
