#include "platform/screen/x11/x11_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "support/x11_pattern.h"

namespace tlvr {
namespace {

using testing::BitmapDifference;
using testing::PrivateXServer;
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

// Copies `capture` and compares it with what `pattern` says it must hold.
void ExpectCopy(X11Screen& screen, const X11Pattern& pattern, const TRect& capture) {
  Bitmap copy;
  const CopyResult copied = screen.Copy(capture, copy);
  ASSERT_TRUE(copied) << copied.reason;
  EXPECT_EQ(ExactDifference(pattern.Expected(capture), copy), "");
}

std::unique_ptr<PrivateXServer> StartServer(const std::string& screen) {
  std::string error;
  auto server = PrivateXServer::Start(screen, &error);
  EXPECT_NE(server, nullptr) << error;
  return server;
}

TEST(X11ScreenOpen, ReportsAMissingDisplay) {
  std::string error;
  EXPECT_EQ(X11Screen::Open("", &error), nullptr);
  EXPECT_NE(error.find("DISPLAY"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(X11Screen::Open(":97", &error), nullptr);  // nothing listens there
  EXPECT_NE(error.find(":97"), std::string::npos) << error;
}

// Screens whose pixels are not 32-bit B, G, R, X are refused, and the
// reason names the display and its colour depth.
TEST(X11ScreenOpen, RefusesScreensOfOtherDepthsSayingWhich) {
  if (std::string missing = testing::MissingProgram("Xvfb", "xvfb"); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  struct Case {
    const char* screen;
    const char* says;
  };
  for (const Case& c : {Case{"640x480x16", "16-bit colour (depth 16, 16 bits per pixel"},
                        Case{"640x480x8", "8-bit colour (depth 8, 8 bits per pixel"}}) {
    SCOPED_TRACE(c.screen);
    auto server = StartServer(c.screen);
    ASSERT_NE(server, nullptr);
    std::string error;
    EXPECT_EQ(X11Screen::Open(server->Display().c_str(), &error), nullptr);
    EXPECT_NE(error.find("X display " + server->Display() + " shows"), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find("only 24- and 32-bit true-colour screens"), std::string::npos) << error;
  }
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

  void ExpectCopy(const X11Pattern& pattern, const TRect& capture) {
    tlvr::ExpectCopy(*screen_, pattern, capture);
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

TEST_P(X11ScreenCopy, RefusesEmptyAndHugeAreasSayingWhy) {
  struct Case {
    TRect area;
    const char* says;
  };
  for (const Case& c :
       {Case{{10, 10, 10, 20}, "empty (0 x 10)"}, Case{{10, 10, 20, 10}, "empty (10 x 0)"},
        Case{{10, 10, 5, 20}, "empty (-5 x 10)"}, Case{{10, 10, 20, -5}, "empty (10 x -15)"},
        Case{{0, 0, 40000, 10}, "(40000 x 10) has a side over 32768 pixels"}}) {
    SCOPED_TRACE(c.says);
    Bitmap copy(5, 5, 32);
    const CopyResult copied = screen_->Copy(c.area, copy);
    EXPECT_EQ(copied.status, CopyResult::Status::Failed);
    EXPECT_NE(copied.reason.find(c.says), std::string::npos) << copied.reason;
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
        if (const CopyResult copied = screen_->Copy(big ? area : small, copy); !copied) {
          failures[t] = "copy failed: " + copied.reason;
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

// A copy whose MIT-SHM request fails still gives the picture, through the
// plain request. Only failures in a row switch MIT-SHM off.
TEST(X11ScreenSharedMemory, AFailedRequestFallsBackForThatCopy) {
  if (const std::string reason = testing::NoDisplayReason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TRect area{420, 330, 420 + 97, 330 + 53};
  std::string error;
  auto pattern = X11Pattern::Show(area, 5, &error);
  ASSERT_NE(pattern, nullptr) << error;
  struct Case {
    const char* copies;  // one letter a copy: 'x' with MIT-SHM broken, '.' without
    bool stillShared;
  };
  for (const Case& c :
       {Case{"x", true}, Case{"xx.xx.", true}, Case{"xxx", false}, Case{"xxxx.", false}}) {
    SCOPED_TRACE(c.copies);
    auto screen = X11Screen::Open(nullptr, &error);
    ASSERT_NE(screen, nullptr) << error;
    if (!screen->UsesSharedMemory()) GTEST_SKIP() << "the X server offers no MIT-SHM";
    ExpectCopy(*screen, *pattern, area);
    for (const char* copy = c.copies; *copy != '\0'; ++copy) {
      screen->BreakSharedMemory(*copy == 'x');
      ExpectCopy(*screen, *pattern, area);
    }
    EXPECT_EQ(screen->UsesSharedMemory(), c.stillShared);
  }
}

// The screen shrinks and grows again (xrandr, as when a monitor is unplugged
// and plugged back) while the same X11Screen keeps copying: areas across the
// new edge are copied with the part beyond it black, and once the screen is
// back the whole picture is copied again.
TEST(X11ScreenSize, FollowsTheScreenAsItShrinksAndGrows) {
  for (const auto& [program, package] :
       {std::pair{"Xvfb", "xvfb"}, std::pair{"xrandr", "x11-xserver-utils"}}) {
    if (std::string missing = testing::MissingProgram(program, package); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }
  auto server = StartServer("1024x768x24");
  ASSERT_NE(server, nullptr);
  const char* display = server->Display().c_str();
  std::string error;
  auto pattern = X11Pattern::Show(TRect{700, 500, 1000, 740}, 9, &error, display);
  ASSERT_NE(pattern, nullptr) << error;
  const TRect across{720, 520, 880, 660};   // across the smaller screen's corner
  const TRect outside{850, 650, 980, 730};  // wholly off the smaller screen

  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "MIT-SHM" : "plain");
    auto screen = X11Screen::Open(display, &error);
    ASSERT_NE(screen, nullptr) << error;
    if (!shared) screen->DisableSharedMemory();
    ASSERT_EQ(screen->UsesSharedMemory(), shared);
    ExpectCopy(*screen, *pattern, across);

    ASSERT_EQ(server->Resize(800, 600), "");
    ASSERT_EQ(pattern->ScreenWidth(), 800);
    ExpectCopy(*screen, *pattern, across);
    ExpectCopy(*screen, *pattern, outside);
    EXPECT_EQ(screen->ScreenWidth(), 800);
    EXPECT_EQ(screen->ScreenHeight(), 600);

    ASSERT_EQ(server->Resize(1024, 768), "");
    ASSERT_EQ(pattern->ScreenWidth(), 1024);
    ExpectCopy(*screen, *pattern, across);
    ExpectCopy(*screen, *pattern, outside);
    EXPECT_EQ(screen->UsesSharedMemory(), shared) << "an area off the screen is no MIT-SHM fault";
  }
}

// Once the X server is gone every copy says so, and tells it apart from a
// passing failure.
TEST(X11ScreenLost, CopiesSayTheServerIsGone) {
  if (std::string missing = testing::MissingProgram("Xvfb", "xvfb"); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "MIT-SHM" : "plain");
    auto server = StartServer("320x240x24");
    ASSERT_NE(server, nullptr);
    std::string error;
    auto screen = X11Screen::Open(server->Display().c_str(), &error);
    ASSERT_NE(screen, nullptr) << error;
    if (!shared) screen->DisableSharedMemory();
    Bitmap copy;
    ASSERT_TRUE(screen->Copy(TRect{10, 10, 60, 40}, copy));

    server->Stop();
    for (const TRect area : {TRect{10, 10, 60, 40}, TRect{300, 200, 400, 300}}) {
      const CopyResult copied = screen->Copy(area, copy);
      EXPECT_EQ(copied.status, CopyResult::Status::SourceLost);
      EXPECT_NE(copied.reason.find("the connection to the X server was lost"), std::string::npos)
          << copied.reason;
    }
  }
}

}  // namespace
}  // namespace tlvr
