#include "platform/x11_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "support/x11_pattern.h"

namespace tlvr {
namespace {

using testing::BitmapDifference;
using testing::X11Pattern;

// BitmapDifference() and, when the colours agree, the fourth bytes too:
// every copied pixel must be opaque, so `expected` says 255 there.
std::string ExactDifference(const Bitmap& expected, const Bitmap& actual) {
  if (std::string difference = BitmapDifference(expected, actual); !difference.empty()) {
    return difference;
  }
  for (int32_t y = 0; y < expected.Height(); ++y) {
    for (int32_t x = 0; x < expected.Width(); ++x) {
      const uint8_t e = expected.RowFromTop(y)[4 * x + 3];
      const uint8_t a = actual.RowFromTop(y)[4 * x + 3];
      if (e != a) {
        char text[80];
        std::snprintf(text, sizeof text, "pixel (%d, %d) has fourth byte %02X, expected %02X", x, y,
                      a, e);
        return text;
      }
    }
  }
  return "";
}

TEST(X11ScreenOpen, ReportsAMissingDisplay) {
  std::string error;
  EXPECT_EQ(X11Screen::Open("", &error), nullptr);
  EXPECT_NE(error.find("DISPLAY"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(X11Screen::Open(":97", &error), nullptr);  // nothing listens there
  EXPECT_NE(error.find(":97"), std::string::npos) << error;
}

// Runs every case twice: through MIT-SHM and through the plain request.
class X11ScreenCopy : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (const std::string reason = testing::NoDisplayReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    std::string error;
    screen_ = X11Screen::Open(nullptr, &error);
    ASSERT_NE(screen_, nullptr) << error;
    if (!GetParam()) {
      screen_->DisableSharedMemory();
    } else if (!screen_->UsesSharedMemory()) {
      GTEST_SKIP() << "the X server offers no MIT-SHM";
    }
    width_ = screen_->ScreenWidth();
    height_ = screen_->ScreenHeight();
  }

  std::unique_ptr<X11Pattern> Show(const TRect& area, uint32_t seed = 1) {
    std::string error;
    auto pattern = X11Pattern::Show(area, seed, &error);
    EXPECT_NE(pattern, nullptr) << error;
    return pattern;
  }

  // Copies `capture` and compares it with what `pattern` says it must hold.
  void ExpectCopy(const X11Pattern& pattern, const TRect& capture) {
    Bitmap copy;
    ASSERT_TRUE(screen_->Copy(capture, copy));
    EXPECT_EQ(ExactDifference(pattern.Expected(capture), copy), "");
  }

  std::unique_ptr<X11Screen> screen_;
  int width_ = 0;
  int height_ = 0;
};

TEST_P(X11ScreenCopy, CopiesExactlyThePixelsOfTheArea) {
  const TRect area{101, 61, 101 + 173, 61 + 91};  // odd sizes and place
  auto pattern = Show(area);
  ASSERT_NE(pattern, nullptr);
  ExpectCopy(*pattern, area);
  ExpectCopy(*pattern, TRect{120, 70, 121, 71});  // one pixel inside
  ExpectCopy(*pattern, TRect{150, 80, 250, 150});

  pattern->Redraw(7);  // a later copy sees the new picture
  ExpectCopy(*pattern, area);
}

// Parts of the area beyond each edge come out opaque black, the rest is copied.
TEST_P(X11ScreenCopy, BlackenedBeyondTheScreen) {
  {
    auto pattern = Show(TRect{width_ - 120, height_ - 70, width_, height_});
    ASSERT_NE(pattern, nullptr);
    ExpectCopy(*pattern, TRect{width_ - 120, height_ - 70, width_ + 45, height_ + 33});
    ExpectCopy(*pattern, TRect{width_ - 60, height_ - 10, width_ + 1, height_ + 1});
    // Wholly off the screen, below and right of it.
    ExpectCopy(*pattern, TRect{width_ + 10, height_ + 5, width_ + 50, height_ + 35});
  }
  auto pattern = Show(TRect{0, 0, 90, 60});
  ASSERT_NE(pattern, nullptr);
  ExpectCopy(*pattern, TRect{-31, -17, 60, 40});
  ExpectCopy(*pattern, TRect{-50, -40, -1, -3});  // wholly off, above and left
}

TEST_P(X11ScreenCopy, RefusesEmptyAreas) {
  Bitmap copy(5, 5, 32);
  for (const TRect area : {TRect{10, 10, 10, 20}, TRect{10, 10, 20, 10}, TRect{10, 10, 5, 20},
                           TRect{10, 10, 20, -5}}) {
    EXPECT_FALSE(screen_->Copy(area, copy)) << area.Width() << "x" << area.Height();
  }
}

// Copies from several threads at once, of two sizes so that shared-memory
// segments are reused and grown while others are in use.
TEST_P(X11ScreenCopy, SeveralThreadsCopyAtOnce) {
  const TRect area{300, 200, 300 + 240, 200 + 150};
  auto pattern = Show(area, 3);
  ASSERT_NE(pattern, nullptr);
  const TRect small{310, 205, 310 + 37, 205 + 19};
  const Bitmap expectedArea = pattern->Expected(area);
  const Bitmap expectedSmall = pattern->Expected(small);

  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      Bitmap copy;
      for (int i = 0; i < 40 && failures[t].empty(); ++i) {
        const bool big = (i + t) % 2 == 0;
        if (!screen_->Copy(big ? area : small, copy)) {
          failures[t] = "copy failed";
        } else {
          failures[t] = ExactDifference(big ? expectedArea : expectedSmall, copy);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Paths, X11ScreenCopy, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shm" : "Plain"; });

}  // namespace
}  // namespace tlvr
