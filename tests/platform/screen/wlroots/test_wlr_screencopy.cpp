#include "platform/screen/wlroots/wlr_screencopy.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/screen/wayland/shm_buffer.h"
#include "support/headless_sway.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"
#include "support/virtual_pointer.h"
#include "support/x11_pattern.h"

namespace tlvr {
namespace {

using testing::HeadlessSway;

// "" when the pictures are the same, all four bytes of every pixel;
// otherwise the first difference.
std::string Difference(const Bitmap& expected, const Bitmap& actual) {
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height()) {
    return "size " + std::to_string(actual.Width()) + " x " + std::to_string(actual.Height()) +
           ", expected " + std::to_string(expected.Width()) + " x " +
           std::to_string(expected.Height());
  }
  for (int32_t y = 0; y < expected.Height(); ++y) {
    const uint8_t* e = expected.RowFromTop(y);
    const uint8_t* a = actual.RowFromTop(y);
    for (int32_t x = 0; x < expected.Width(); ++x) {
      if (std::memcmp(e + 4 * x, a + 4 * x, 4) != 0) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "pixel (%d, %d) is B,G,R,A %02X %02X %02X %02X, expected %02X %02X %02X %02X",
                      x, y, a[4 * x], a[4 * x + 1], a[4 * x + 2], a[4 * x + 3], e[4 * x],
                      e[4 * x + 1], e[4 * x + 2], e[4 * x + 3]);
        return text;
      }
    }
  }
  return "";
}

std::string AreaText(const TRect& a) {
  return std::to_string(a.Left) + "," + std::to_string(a.Top) + " " + std::to_string(a.Width()) +
         "x" + std::to_string(a.Height());
}

// A picture with something different nearly everywhere, for sway's
// background: colour bars with noise in every pixel, so that a copy off by
// one pixel, flipped or misplaced cannot match grim's.
std::string MakePicture(const testing::TempDir& folder, std::string* error) {
  if (std::string missing = testing::MissingProgram("ffmpeg", "ffmpeg"); !missing.empty()) {
    *error = missing;
    return "";
  }
  const std::string path = folder.File("picture.png");
  const testing::ToolResult made = testing::RunTool(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
       "testsrc2=size=1280x720,noise=alls=40:all_seed=7", "-frames:v", "1", "-y", path});
  if (made.exitCode != 0) {
    *error = "ffmpeg could not make a picture: " + made.err;
    return "";
  }
  return path;
}

// A layout whose rows are shorter than its width's pixels is refused before
// any memory is made for it, also when width x 4 does not fit 32 bits: the
// copy would read past the buffer. (No compositor is needed: the layout is
// refused before the buffer is made on one.)
TEST(ShmBuffer, RefusesRowsShorterThanTheWidthEvenPast32Bits) {
  struct Case {
    uint32_t width, height, stride;
  };
  const Case cases[] = {
      {0x40000001u, 1, 4},            // 4 x width is 4 in 32 bits
      {0x40000400u, 2, 4096},         // 4 x width is 4096 in 32 bits
      {0x7FFFFFFFu, 1, 0xFFFFFFFCu},  // rows of 4 GiB
      {640, 480, 2556},               // one pixel short
      {0, 480, 2560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", stride " +
                 std::to_string(c.stride));
    ShmBuffer buffer;
    const std::string why =
        buffer.Make(nullptr, WL_SHM_FORMAT_XRGB8888, c.width, c.height, c.stride);
    EXPECT_NE(why.find("the compositor asked for a buffer of " + std::to_string(c.width)),
              std::string::npos)
        << why;
    EXPECT_EQ(buffer.buffer, nullptr);
    EXPECT_EQ(buffer.bytes, 0u);
  }
}

TEST(WlrScreencopyOpen, SaysWhyWithoutACompositor) {
  struct Case {
    const char* display;
    const char* says;
  };
  for (const Case& c :
       {Case{"", "WAYLAND_DISPLAY"}, Case{"/nonexistent/wayland-9", "/nonexistent/wayland-9"}}) {
    SCOPED_TRACE(c.display);
    std::string error;
    EXPECT_EQ(WlrScreencopy::Open(c.display, &error), nullptr);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// One sway for the copies, laid out as two outputs side by side, the second
// lower and smaller, so that areas can cross an output's edge into another
// output or into nothing:
//
//   HEADLESS-1 at 0,0 1280x720; HEADLESS-2 at 1280,100 640x480.
class WlrScreencopyOnSway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    picture_ = new testing::TempDir;
    std::string path = MakePicture(*picture_, &whyNot_);
    if (path.empty()) return;
    sway_ = HeadlessSway::Start(path, &whyNot_).release();
    if (!sway_) return;
    for (const char* command : {"create_output", "output HEADLESS-1 pos 0 0 mode 1280x720",
                                "output HEADLESS-2 pos 1280 100 mode 640x480"}) {
      if (whyNot_ = sway_->Command(command); !whyNot_.empty()) return;
    }
    whyNot_ = sway_->WaitUntilShown({1280, 100, 1920, 580}, true);
  }
  static void TearDownTestSuite() {
    delete sway_;
    delete picture_;
    sway_ = nullptr;
    picture_ = nullptr;
  }
  void SetUp() override {
    if (!sway_ || !whyNot_.empty()) GTEST_SKIP() << whyNot_;
  }

  static testing::TempDir* picture_;
  static HeadlessSway* sway_;
  static std::string whyNot_;
};
testing::TempDir* WlrScreencopyOnSway::picture_ = nullptr;
HeadlessSway* WlrScreencopyOnSway::sway_ = nullptr;
std::string WlrScreencopyOnSway::whyNot_;

// Every area comes out as grim, the compositor's own copy tool, shows it,
// pixel for pixel, with black where no output is; two threads copy the same
// areas at once through one source.
TEST_F(WlrScreencopyOnSway, CopiesMatchTheCompositorsOwn) {
  const TRect areas[] = {
      {10, 20, 564, 396},        // inside the first output, the window's starting area
      {0, 0, 1280, 720},         // the whole first output
      {1200, 650, 1330, 750},    // across the first output's bottom right corner into nothing
      {-30, -40, 70, 60},        // across the layout's top left corner
      {1250, 80, 1310, 140},     // into the second output and the gap above it
      {1900, 560, 1950, 620},    // across the second output's bottom right corner
      {1300, 10, 1400, 90},      // wholly in the gap above the second output
      {5000, 5000, 5017, 5009},  // far from any output
      {777, 333, 778, 334},      // one pixel
      {1279, 719, 1281, 721},    // two by two about the first output's corner
  };
  std::vector<Bitmap> expected(std::size(areas));
  for (size_t i = 0; i < std::size(areas); ++i) {
    ASSERT_EQ(sway_->Grim(areas[i], expected[i]), "") << AreaText(areas[i]);
  }
  std::string error;
  auto source = WlrScreencopy::Open(sway_->Display().c_str(), &error);
  ASSERT_NE(source, nullptr) << error;

  constexpr int kThreads = 2;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Bitmap copy;  // reused, as the recording does
      for (size_t k = 0; k < std::size(areas); ++k) {
        const size_t i = (k + t * 3) % std::size(areas);  // the threads in different orders
        const CopyResult copied = source->Copy(areas[i], copy);
        std::string difference = copied ? Difference(expected[i], copy) : copied.reason;
        if (!difference.empty()) failures[t].push_back(AreaText(areas[i]) + ": " + difference);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& list : failures) {
    for (const std::string& failure : list) ADD_FAILURE() << failure;
  }
}

TEST_F(WlrScreencopyOnSway, RefusesEmptyAreasSayingSo) {
  std::string error;
  auto source = WlrScreencopy::Open(sway_->Display().c_str(), &error);
  ASSERT_NE(source, nullptr) << error;
  Bitmap copy;
  for (const TRect& area : {TRect{10, 10, 10, 20}, TRect{10, 10, 5, 20}}) {
    const CopyResult copied = source->Copy(area, copy);
    EXPECT_EQ(copied.status, CopyResult::Status::Failed) << AreaText(area);
    EXPECT_NE(copied.reason.find("empty"), std::string::npos) << copied.reason;
  }
}

// On an output of scale 2 the compositor's buffer has two pixels a side for
// each layout pixel; a copy has one pixel per layout pixel, the buffer pixel
// under its centre: pixel (x, y) is grim's pixel (2x + 1, 2y + 1) at scale 2.
TEST(WlrScreencopyScaled, TakesOneBufferPixelPerLayoutPixel) {
  testing::TempDir folder;
  std::string whyNot;
  const std::string picture = MakePicture(folder, &whyNot);
  if (picture.empty()) GTEST_SKIP() << whyNot;
  auto sway = HeadlessSway::Start(picture, &whyNot);
  if (!sway) GTEST_SKIP() << whyNot;
  // Opened first: the source must follow the output's move and change of
  // scale.
  std::string error;
  auto source = WlrScreencopy::Open(sway->Display().c_str(), &error);
  ASSERT_NE(source, nullptr) << error;
  // 1280 x 720 pixels make a 640 x 360 output in the layout.
  ASSERT_EQ(sway->Command("output HEADLESS-1 pos 100 50 mode 1280x720 scale 2"), "");
  ASSERT_EQ(sway->WaitUntilShown({100, 50, 740, 410}, true), "");

  for (const TRect& area : {TRect{700, 350, 800, 450}, TRect{200, 100, 401, 203}}) {
    SCOPED_TRACE(AreaText(area));
    Bitmap doubled;
    ASSERT_EQ(sway->Grim(area, doubled, 2), "");
    ASSERT_EQ(doubled.Width(), 2 * area.Width());
    Bitmap expected(area.Width(), area.Height());
    for (int32_t y = 0; y < area.Height(); ++y) {
      for (int32_t x = 0; x < area.Width(); ++x) {
        std::memcpy(expected.RowFromTop(y) + 4 * x, doubled.RowFromTop(2 * y + 1) + 8 * x + 4, 4);
      }
    }
    Bitmap copy;
    const CopyResult copied = source->Copy(area, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(expected, copy), "");
  }
}

// Rotated and mirrored outputs give their buffers as they go to the
// screen; copies come out as the layout shows them, as grim's do.
TEST(WlrScreencopyTransformed, CopiesOutputsAsTheLayoutShowsThem) {
  testing::TempDir folder;
  std::string whyNot;
  const std::string picture = MakePicture(folder, &whyNot);
  if (picture.empty()) GTEST_SKIP() << whyNot;
  auto sway = HeadlessSway::Start(picture, &whyNot);
  if (!sway) GTEST_SKIP() << whyNot;
  std::string error;
  auto source = WlrScreencopy::Open(sway->Display().c_str(), &error);
  ASSERT_NE(source, nullptr) << error;

  for (const char* transform :
       {"90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270"}) {
    SCOPED_TRACE(transform);
    ASSERT_EQ(sway->Command(std::string("output HEADLESS-1 pos 0 0 mode 1280x720 transform ") +
                            transform),
              "");
    // 1280 x 720 lies as 720 x 1280 when turned a quarter.
    ASSERT_EQ(sway->WaitUntilShown({0, 0, 720, 720}, true), "");
    for (const TRect& area : {TRect{33, 17, 250, 301}, TRect{650, 650, 750, 740}}) {
      SCOPED_TRACE(AreaText(area));
      Bitmap expected, copy;
      ASSERT_EQ(sway->Grim(area, expected), "");
      const CopyResult copied = source->Copy(area, copy);
      ASSERT_TRUE(copied) << copied.reason;
      EXPECT_EQ(Difference(expected, copy), "");
    }
  }
}

// A compositor that ends while copies run: each copy either works or says
// the source is lost, and once lost it stays lost.
TEST(WlrScreencopyLost, TheCompositorEndingUnderACopyLosesTheSource) {
  std::string whyNot;
  auto sway = HeadlessSway::Start("", &whyNot);
  if (!sway) GTEST_SKIP() << whyNot;
  std::string error;
  auto source = WlrScreencopy::Open(sway->Display().c_str(), &error);
  ASSERT_NE(source, nullptr) << error;

  std::atomic<int> copied{0};
  std::atomic<bool> stopped{false};
  CopyResult last;
  std::thread copier([&] {
    Bitmap copy;
    while ((last = source->Copy({0, 0, 640, 480}, copy))) ++copied;
    stopped = true;
  });
  while (copied < 3 && !stopped) std::this_thread::yield();
  EXPECT_GE(copied, 3) << last.reason;
  sway->Kill();
  copier.join();
  EXPECT_EQ(last.status, CopyResult::Status::SourceLost) << last.reason;
  EXPECT_NE(last.reason.find(sway->Display()), std::string::npos) << last.reason;
  Bitmap copy;
  EXPECT_EQ(source->Copy({0, 0, 8, 8}, copy).status, CopyResult::Status::SourceLost);
}

// With a pointer device in the compositor, copies asked for the pointer
// show it as grim does with its own pointer option: at each place, cut at
// the area's edges, and gone when it lies outside. It must really show, or
// the comparison proves nothing: a sway of its own, with no background
// client, shows its own pointer image everywhere.
//
// A headless output has no cursor plane: its pointer is drawn into every
// frame, so there copies not asked for it show it too. On outputs with a
// cursor plane the compositor leaves it out of those; no test here can
// see that.
TEST(WlrScreencopyPointer, ShowsThePointerAtItsPlace) {
  std::string error;
  auto sway = HeadlessSway::Start(HeadlessSway::kNoBackground, &error);
  if (!sway) GTEST_SKIP() << error;
  ASSERT_EQ(sway->Command("output HEADLESS-1 pos 0 0 mode 1280x720"), "");
  auto pointer = testing::VirtualPointer::Make(sway->Display(), &error);
  ASSERT_NE(pointer, nullptr) << error;
  auto source = WlrScreencopy::Open(sway->Display().c_str(), &error);
  ASSERT_NE(source, nullptr) << error;
  ASSERT_TRUE(source->ShowPointer(true));
  const TRect area{300, 200, 300 + 131, 200 + 97};
  struct Place {
    const char* name;
    int x, y;
  };
  const Place places[] = {
      {"outside", 250, 250},
      {"inside", 360, 240},
      {"top left corner", 300, 200},
      {"near the right edge", 429, 250},
  };
  Bitmap away;  // the area with the pointer outside it
  for (const Place& p : places) {
    SCOPED_TRACE(p.name);
    pointer->MoveTo(p.x, p.y, 1280, 720);
    Bitmap expected, copy;
    ASSERT_EQ(sway->Grim(area, expected, 0, true), "");
    ASSERT_TRUE(source->Copy(area, copy));
    EXPECT_EQ(Difference(expected, copy), "");
    if (away.Empty()) {
      away = copy;
    } else {
      EXPECT_NE(Difference(away, copy), "") << "the pointer does not show";
    }
  }
}

}  // namespace
}  // namespace tlvr
