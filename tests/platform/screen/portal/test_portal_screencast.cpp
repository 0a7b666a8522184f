#include "platform/screen/portal/portal_screencast.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/screen/portal/pipewire_frames.h"
#include "platform/screen/portal/portal_session.h"
#include "support/fake_portal.h"
#include "support/pipewire_producer.h"
#include "support/temp_dir.h"

namespace tlvr {
namespace {

using testing::FakePortal;
using testing::PipeWireProducer;
using testing::TempDir;
using Order = PipeWireProducer::Order;

// Run through tests/support/portal_env.sh, the program has a session bus and
// a PipeWire daemon of its own; anywhere else these tests skip.
bool HaveDesktopSession(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || runtime == nullptr ||
      stat((std::string(runtime) + "/pipewire-0").c_str(), &info) != 0) {
    *why =
        "needs a session bus and PipeWire: run it through tests/support/portal_env.sh (ctest does)";
    return false;
  }
  return true;
}

// A portal stand-in and a fresh config folder for the restore token.
class PortalScreencastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!HaveDesktopSession(&why)) GTEST_SKIP() << why;
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    // The desktop's own monitors stay unknown: areas are checked against
    // the shared ones alone, wherever the tests run.
    unsetenv("WAYLAND_DISPLAY");
    portal_ = FakePortal::Start(&why);
    ASSERT_NE(portal_, nullptr) << why;
  }

  std::unique_ptr<PipeWireProducer> StartProducer(int32_t width, int32_t height, Order order) {
    std::string why;
    auto producer = PipeWireProducer::Start(width, height, order, &why);
    EXPECT_NE(producer, nullptr) << why;
    return producer;
  }

  std::string KeptToken() const {
    std::ifstream in(PortalSession::RestoreTokenPath());
    std::string token;
    std::getline(in, token);
    return token;
  }

  TempDir config_;
  std::unique_ptr<FakePortal> portal_;
};

// A monitor as the tests place it: where it lies in the layout and how much
// larger than that its stream is.
struct Placed {
  int32_t x, y, width, height;
  int32_t scale = 1;
};

// What a copy of `area` must hold: the producer's picture on each monitor,
// opaque black where none lies. A stream `scale` times the monitor's layout
// size shows every `scale`th pixel.
Bitmap Expected(const TRect& area, std::initializer_list<Placed> monitors) {
  Bitmap expected(area.Width(), area.Height());
  for (int32_t row = 0; row < area.Height(); ++row) {
    for (int32_t column = 0; column < area.Width(); ++column) {
      uint32_t argb = 0xFF000000u;
      for (const Placed& m : monitors) {
        const int32_t px = area.Left + column - m.x, py = area.Top + row - m.y;
        if (px >= 0 && py >= 0 && px < m.width && py < m.height)
          argb |= PipeWireProducer::Colour(px * m.scale, py * m.scale);
      }
      uint8_t* pixel = expected.RowFromTop(row) + 4 * column;
      for (int i = 0; i < 4; ++i) pixel[i] = argb >> (8 * i) & 0xFF;
    }
  }
  return expected;
}

Bitmap Expected(const TRect& area, int32_t x, int32_t y, int32_t width, int32_t height,
                int32_t scale = 1) {
  return Expected(area, {Placed{x, y, width, height, scale}});
}

// The first differing pixel, all four bytes compared, or "".
std::string Difference(const Bitmap& expected, const Bitmap& actual) {
  if (expected.Width() != actual.Width() || expected.Height() != actual.Height()) {
    return "size " + std::to_string(actual.Width()) + "x" + std::to_string(actual.Height());
  }
  for (int32_t y = 0; y < expected.Height(); ++y) {
    for (int32_t x = 0; x < expected.Width(); ++x) {
      uint32_t e, a;
      std::memcpy(&e, expected.RowFromTop(y) + 4 * x, 4);
      std::memcpy(&a, actual.RowFromTop(y) + 4 * x, 4);
      if (e != a) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) is %08X (B,G,R,A little-endian), not %08X",
                      x, y, a, e);
        return text;
      }
    }
  }
  return "";
}

TEST_F(PortalScreencastTest, CopiesTheStreamsPictureWhereTheMonitorSits) {
  struct Case {
    const char* name;
    Order order;
    int32_t x, y;  // the monitor's place in the layout
    TRect area;
  } const cases[] = {
      {"inside, first monitor", Order::BGRx, 0, 0, {10, 20, 110, 70}},
      {"a second monitor's corner, red first", Order::RGBx, 1920, 0, {1920, 0, 1950, 30}},
      {"alpha in the stream is made opaque", Order::BGRA, 0, 0, {0, 0, 160, 120}},
      {"the bottom right corner", Order::RGBA, 100, 50, {230, 150, 260, 170}},
  };
  constexpr int32_t kWidth = 160, kHeight = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto producer = StartProducer(kWidth, kHeight, c.order);
    ASSERT_NE(producer, nullptr);
    portal_->SetGrant({producer->Node(), c.x, c.y, kWidth, kHeight, 0, ""});
    std::string error;
    auto screen = PortalScreencast::Open(&error);
    ASSERT_NE(screen, nullptr) << error;
    Bitmap copy;
    const CopyResult copied = screen->Copy(c.area, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(Expected(c.area, c.x, c.y, kWidth, kHeight), copy), "");
  }
}

// A monitor the desktop scales by 2 is streamed at twice its layout size.
TEST_F(PortalScreencastTest, ScalesAStreamLargerThanItsMonitor) {
  struct Case {
    const char* name;
    Order order;
    TRect area;
  } const cases[] = {
      {"inside", Order::BGRx, {1000 + 10, 20, 1000 + 110, 70}},
      {"along the left and bottom edges, red first", Order::RGBA, {1000, 97, 1051, 120}},
  };
  constexpr int32_t kLayoutWidth = 160, kLayoutHeight = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto producer = StartProducer(2 * kLayoutWidth, 2 * kLayoutHeight, c.order);
    ASSERT_NE(producer, nullptr);
    portal_->SetGrant({producer->Node(), 1000, 0, kLayoutWidth, kLayoutHeight, 0, ""});
    std::string error;
    auto screen = PortalScreencast::Open(&error);
    ASSERT_NE(screen, nullptr) << error;
    Bitmap copy;
    const CopyResult copied = screen->Copy(c.area, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(Expected(c.area, 1000, 0, kLayoutWidth, kLayoutHeight, 2), copy), "");
  }
}

TEST_F(PortalScreencastTest, CopiesFromSeveralThreadsAtOnce) {
  auto producer = StartProducer(320, 200, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  portal_->SetGrant({producer->Node(), 0, 0, 320, 200, 0, ""});
  std::string error;
  auto screen = PortalScreencast::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  const TRect area{3, 7, 301, 190};
  const Bitmap expected = Expected(area, 0, 0, 320, 200);
  std::string differences[3];
  std::vector<std::thread> threads;
  for (std::string& difference : differences) {
    threads.emplace_back([&] {
      Bitmap copy;
      for (int i = 0; i < 40 && difference.empty(); ++i) {
        const CopyResult copied = screen->Copy(area, copy);
        difference = copied ? Difference(expected, copy) : copied.reason;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& difference : differences) EXPECT_EQ(difference, "");
}

// Every monitor the user shares is asked for, and an area across two of
// them is put together from both streams.
TEST_F(PortalScreencastTest, PutsAnAreaTogetherFromTheMonitorsItLiesOn) {
  auto left = StartProducer(160, 120, Order::BGRx);
  auto right = StartProducer(100, 80, Order::RGBx);
  ASSERT_TRUE(left && right);
  portal_->SetGrant({left->Node(), 0, 0, 160, 120, 0, ""});
  portal_->ShareAlso({{right->Node(), 160, 0, 100, 80}});
  std::string error;
  auto screen = PortalScreencast::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  EXPECT_TRUE(portal_->ReceivedMultiple());
  const TRect area{150, 10, 203, 61};
  EXPECT_EQ(screen->UnsharedPart(area), "");
  Bitmap copy;
  const CopyResult copied = screen->Copy(area, copy);
  ASSERT_TRUE(copied) << copied.reason;
  EXPECT_EQ(Difference(Expected(area, {{0, 0, 160, 120}, {160, 0, 100, 80}}), copy), "");
}

// Where the desktop's own monitors are not known, any part of the area
// outside the shared ones may be a monitor the user left out: no copy of it
// comes out black in silence.
TEST_F(PortalScreencastTest, AnAreaOutsideTheSharedMonitorsIsRefused) {
  auto producer = StartProducer(160, 120, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  portal_->SetGrant({producer->Node(), 100, 50, 160, 120, 0, ""});
  std::string error;
  auto screen = PortalScreencast::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  for (const TRect& area : {TRect{230, 150, 300, 200}, TRect{500, 500, 520, 510}}) {
    const std::string why = screen->UnsharedPart(area);
    EXPECT_NE(why.find("outside the monitors shared for recording"), std::string::npos) << why;
    Bitmap copy;
    const CopyResult copied = screen->Copy(area, copy);
    EXPECT_EQ(copied.status, CopyResult::Status::Failed);
    EXPECT_EQ(copied.reason, why);
  }
}

TEST_F(PortalScreencastTest, AMonitorWithoutItsPlaceIsAnError) {
  auto producer = StartProducer(64, 48, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, ""});
  portal_->LeavePositionOut();
  std::string error;
  EXPECT_EQ(PortalScreencast::Open(&error), nullptr);
  EXPECT_NE(error.find("did not say where the shared monitor"), std::string::npos) << error;
}

// The cursor mode asked for follows what the portal offers and whether the
// pointer is wanted; the source then answers for what this session can do.
TEST_F(PortalScreencastTest, AsksForTheCursorModeThePointerNeeds) {
  constexpr uint32_t kHidden = 1, kEmbedded = 2, kMetadata = 4;
  using Status = PointerAnswer::Status;
  struct Case {
    const char* name;
    uint32_t offered;
    bool pointer;
    uint32_t asked;
    Status show, hide;  // answers to ShowPointer(true) and ShowPointer(false)
  } const cases[] = {
      {"not wanted: left out", kHidden | kEmbedded | kMetadata, false, kHidden, Status::Reopen,
       Status::Done},
      {"wanted: drawn by the desktop", kHidden | kEmbedded | kMetadata, true, kEmbedded,
       Status::Done, Status::Reopen},
      {"wanted, not drawn by the desktop: sent beside the pictures", kHidden | kMetadata, true,
       kMetadata, Status::Done, Status::Done},
      {"wanted, but the portal only leaves it out", kHidden, true, kHidden, Status::Unavailable,
       Status::Done},
  };
  auto producer = StartProducer(64, 48, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_->OfferCursorModes(c.offered);
    portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, ""});
    std::string error;
    auto screen = PortalScreencast::Open(&error, nullptr, c.pointer);
    ASSERT_NE(screen, nullptr) << error;
    EXPECT_EQ(portal_->ReceivedCursorMode(), c.asked);
    const PointerAnswer show = screen->ShowPointer(true);
    EXPECT_EQ(show.status, c.show) << show.reason;
    if (c.show == Status::Unavailable) {
      EXPECT_NE(show.reason.find("does not offer the mouse pointer"), std::string::npos)
          << show.reason;
    }
    EXPECT_EQ(screen->ShowPointer(false).status, c.hide);
    EXPECT_EQ(screen->DesktopDrawsPointer(), c.asked == kEmbedded);
  }
}

// A pointer picture with every kind of pixel: opaque, transparent and
// partly transparent (premultiplied), 0xAARRGGBB.
const std::vector<uint32_t> kPointerPixels = {
    0xFFFF0000, 0x00000000, 0x80404040, 0xFF00FF00,  //
    0xFFFFFFFF, 0x80000080, 0x00000000, 0x40202020,  //
    0xFF0000FF, 0xFF123456, 0xC0603000, 0x00000000,  //
    0x00000000, 0x80808080, 0xFFABCDEF, 0x20101010,
};

// `expected` with the 4×4 pointer picture over it, its hot spot (`hot`
// stream pixels from its corner) at layout place (x, y), in a stream
// `scale` times the layout's size: each layout pixel of the picture takes
// its `scale`th pixel, blended as premultiplied pixels are.
void BlendPointer(Bitmap& expected, const TRect& area, int32_t x, int32_t y, int32_t hot,
                  int32_t scale) {
  const int32_t side = 4 / scale;
  for (int32_t v = 0; v < side; ++v) {
    for (int32_t u = 0; u < side; ++u) {
      const int32_t column = x - hot / scale + u - area.Left, row = y - hot / scale + v - area.Top;
      if (column < 0 || row < 0 || column >= area.Width() || row >= area.Height()) continue;
      const uint32_t src = kPointerPixels[4 * (v * scale) + u * scale];
      const uint32_t alpha = src >> 24;
      uint8_t* pixel = expected.RowFromTop(row) + 4 * column;
      for (int i = 0; i < 3; ++i) {
        const double kept = pixel[i] * (255.0 - alpha) / 255.0;
        pixel[i] = static_cast<uint8_t>((src >> (8 * i) & 0xFF) + std::lround(kept));
      }
    }
  }
}

// Where the desktop only sends the pointer beside the pictures, copies draw
// it: at its place, scaled with the stream, the picture kept from the one
// time it came; and leave it out, on the same session, when told, or for a
// copy that asks it left out.
TEST_F(PortalScreencastTest, DrawsThePointerTheStreamSendsBesideItsPictures) {
  struct Case {
    const char* name;
    int32_t scale;             // stream pixels to a layout pixel
    int32_t streamX, streamY;  // the hot spot's place in the stream
    TRect area;
    Order order;  // of the pointer's picture
  } const cases[] = {
      {"inside the area", 1, 40, 30, {110, 10, 200, 100}, Order::RGBA},
      {"a scaled stream, the pointer across the area's edge",
       2,
       22,
       40,
       {111, 10, 160, 60},
       Order::BGRA},
  };
  constexpr int32_t kX = 100, kY = 0, kWidth = 160, kHeight = 120, kHot = 2;
  portal_->OfferCursorModes(1 | 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto producer = StartProducer(kWidth * c.scale, kHeight * c.scale, Order::BGRx);
    ASSERT_NE(producer, nullptr);
    producer->SendPointer({c.streamX, c.streamY, kHot, kHot, 4, 4, kPointerPixels, c.order});
    portal_->SetGrant({producer->Node(), kX, kY, kWidth, kHeight, 0, ""});
    std::string error;
    auto screen = PortalScreencast::Open(&error, nullptr, true);
    ASSERT_NE(screen, nullptr) << error;
    // Later pictures come without the pointer's picture.
    screen->CatchUp(std::chrono::seconds(5));
    const Bitmap plain = Expected(c.area, kX, kY, kWidth, kHeight, c.scale);
    Bitmap withPointer = plain;
    BlendPointer(withPointer, c.area, kX + c.streamX / c.scale, kY + c.streamY / c.scale, kHot,
                 c.scale);
    Bitmap copy;
    CopyResult copied = screen->Copy(c.area, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(withPointer, copy), "");
    EXPECT_NE(Difference(plain, withPointer), "") << "the case leaves the pointer out of the area";
    copied = screen->CopyWithoutPointer(c.area, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(plain, copy), "") << "with the pointer asked left out";

    ASSERT_EQ(screen->ShowPointer(false).status, PointerAnswer::Status::Done);
    copied = screen->Copy(c.area, copy);
    ASSERT_TRUE(copied) << copied.reason;
    EXPECT_EQ(Difference(plain, copy), "") << "with the pointer left out";
  }
}

// A dialog the user leaves open is given up from another thread: the
// request is closed (which closes the dialog) and Open() says why.
TEST_F(PortalScreencastTest, AWaitForTheDialogCanBeGivenUp) {
  portal_->SetGrant({1, 0, 0, 64, 48, FakePortal::kNeverAnswers, ""});
  std::atomic<bool> cancelled{false};
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
  });
  std::string error;
  EXPECT_EQ(PortalScreencast::Open(&error, &cancelled), nullptr);
  user.join();
  EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
  EXPECT_EQ(portal_->ClosedRequests(), 1);
  EXPECT_EQ(portal_->ClosedSessions(), 1);
}

// A new connection to the test's PipeWire daemon, as the portal hands out.
int ConnectToPipeWire() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0",
                std::getenv("XDG_RUNTIME_DIR"));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What lets a recording wait for the stream to catch up with the screen: a
// stream that sends gives a picture painted after the settling time; one
// that sends nothing is a still screen, whose latest picture stands.
TEST_F(PortalScreencastTest, WaitsForAPicturePaintedAfterAMoment) {
  struct Case {
    const char* what;
    bool sending;
    std::chrono::milliseconds quiet;  // long where the stream sends: not what ends the wait
  } const cases[] = {{"a stream that sends", true, std::chrono::seconds(5)},
                     {"a still stream", false, std::chrono::milliseconds(100)}};
  constexpr std::chrono::milliseconds kSettle{150};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto producer = PipeWireProducer::Start(64, 48, Order::BGRx, &error, c.sending);
    ASSERT_NE(producer, nullptr) << error;
    auto frames = PipeWireFrames::Connect(ConnectToPipeWire(), {producer->Node()}, &error);
    ASSERT_NE(frames, nullptr) << error;
    EXPECT_EQ(frames->WaitForFirstFrame(0, std::chrono::seconds(c.sending ? 10 : 0)), c.sending);
    const int64_t since = PipeWireFrames::NowNs();
    EXPECT_TRUE(frames->WaitUntilCurrent(0, since, kSettle, c.quiet, std::chrono::seconds(10)));
    int64_t shownAt = 0;
    EXPECT_EQ(frames->Read(0, [&](const VideoFrame& frame) { shownAt = frame.shownAtNs; }), "");
    EXPECT_EQ(shownAt >= since + std::chrono::nanoseconds(kSettle).count(), c.sending);
  }
}

// The latest picture stays readable, whole, however the stream's buffers
// come and go: a producer with few buffers has its pictures copied, one
// with more has one held back; either keeps sending, and a change of size
// takes the buffers away while the picture is still the latest.
TEST_F(PortalScreencastTest, KeepsTheLatestPictureWhileTheStreamChanges) {
  using namespace std::chrono_literals;
  auto matches = [](const VideoFrame& frame, int32_t width, int32_t height) {
    if (frame.width != width || frame.height != height) return false;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = frame.pixels + frame.stride * y + 4 * x;
        const uint32_t rgb = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        if (rgb != PipeWireProducer::Colour(x, y)) return false;
      }
    }
    return true;
  };
  for (int buffers : {2, 16}) {
    SCOPED_TRACE(std::to_string(buffers) + " buffers");
    std::string error;
    auto producer = PipeWireProducer::Start(64, 48, Order::BGRx, &error, true, buffers);
    ASSERT_NE(producer, nullptr) << error;
    auto frames = PipeWireFrames::Connect(ConnectToPipeWire(), {producer->Node()}, &error);
    ASSERT_NE(frames, nullptr) << error;
    ASSERT_TRUE(frames->WaitForFirstFrame(0, 10s));
    // Later pictures keep coming: the producer is not left short.
    EXPECT_TRUE(frames->WaitUntilCurrent(0, PipeWireFrames::NowNs(), 200ms, 10s, 10s));
    bool whole = false;
    EXPECT_EQ(frames->Read(0, [&](const VideoFrame& f) { whole = matches(f, 64, 48); }), "");
    EXPECT_TRUE(whole);

    producer->SetSending(false);
    ASSERT_TRUE(producer->Resize(32, 24));
    EXPECT_EQ(frames->Read(0, [&](const VideoFrame& f) { whole = matches(f, 64, 48); }), "");
    EXPECT_TRUE(whole) << "the picture from before the change";

    producer->SetSending(true);
    EXPECT_TRUE(frames->WaitUntilCurrent(0, PipeWireFrames::NowNs(), 200ms, 10s, 10s));
    EXPECT_EQ(frames->Read(0, [&](const VideoFrame& f) { whole = matches(f, 32, 24); }), "");
    EXPECT_TRUE(whole) << "a picture of the new size";
  }
}

// A granted stream that never sends a picture: Open() gives up waiting for
// the first one, and copies fail, saying so, without losing the source.
TEST_F(PortalScreencastTest, CopiesBeforeTheFirstPictureFailForNow) {
  std::string error;
  auto producer = PipeWireProducer::Start(64, 48, Order::BGRx, &error, false);
  ASSERT_NE(producer, nullptr) << error;
  portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, ""});
  auto screen = PortalScreencast::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  Bitmap copy;
  const CopyResult result = screen->Copy({0, 0, 16, 16}, copy);
  EXPECT_EQ(result.status, CopyResult::Status::Failed) << result.reason;
  EXPECT_NE(result.reason.find("no picture"), std::string::npos) << result.reason;
}

TEST_F(PortalScreencastTest, AGrantedNodeThatIsNotThereGivesNoSource) {
  portal_->SetGrant({4000000, 0, 0, 64, 48, 0, ""});
  std::string error;
  EXPECT_EQ(PortalScreencast::Open(&error), nullptr);
  EXPECT_NE(error.find("PipeWire stream"), std::string::npos) << error;
}

TEST_F(PortalScreencastTest, ARefusalSaysWhyAndGivesNoSource) {
  struct Case {
    uint32_t response;
    const char* words;
  } const cases[] = {{1, "refused or its dialog was cancelled"},
                     {2, "turned the screen cast down"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    portal_->SetGrant({1, 0, 0, 100, 100, c.response, "never-kept"});
    std::string error;
    EXPECT_EQ(PortalScreencast::Open(&error), nullptr);
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(KeptToken(), "");
  }
}

TEST_F(PortalScreencastTest, SaysSoWhenThereIsNoPortal) {
  portal_.reset();
  std::string error;
  EXPECT_EQ(PortalScreencast::Open(&error), nullptr);
  EXPECT_NE(error.find("no ScreenCast desktop portal"), std::string::npos) << error;
}

TEST_F(PortalScreencastTest, KeepsTheRestoreTokenAndOffersItNextTime) {
  auto producer = StartProducer(64, 48, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  const char* issued[] = {"first-grant", "second-grant"};
  std::string error;

  portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, issued[0]});
  ASSERT_NE(PortalScreencast::Open(&error), nullptr) << error;
  EXPECT_EQ(portal_->ReceivedToken(), "");
  EXPECT_EQ(KeptToken(), issued[0]);
  struct stat info {};
  ASSERT_EQ(stat(PortalSession::RestoreTokenPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(PortalSession::RestoreTokenPath(), config_.Path() + "/telvrin/portal-restore-token");

  portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, issued[1]});
  ASSERT_NE(PortalScreencast::Open(&error), nullptr) << error;
  EXPECT_EQ(portal_->ReceivedToken(), issued[0]);
  EXPECT_EQ(KeptToken(), issued[1]);
  EXPECT_EQ(portal_->SelectCalls(), 2);
}

// Copies until one is not Copied; the stream's end reaches us asynchronously.
CopyResult FirstFailedCopy(PortalScreencast& screen) {
  Bitmap copy;
  CopyResult result = CopyResult::Ok();
  for (int i = 0; i < 500 && result; ++i) {
    result = screen.Copy({0, 0, 16, 16}, copy);
    if (result) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return result;
}

TEST_F(PortalScreencastTest, TheSourceIsLostWhenTheStreamEnds) {
  auto producer = StartProducer(64, 48, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, ""});
  std::string error;
  auto screen = PortalScreencast::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  Bitmap copy;
  ASSERT_TRUE(screen->Copy({0, 0, 16, 16}, copy));
  EXPECT_EQ(portal_->ClosedSessions(), 0);
  producer.reset();
  const CopyResult result = FirstFailedCopy(*screen);
  EXPECT_EQ(result.status, CopyResult::Status::SourceLost) << result.reason;
  EXPECT_NE(result.reason.find("stream ended"), std::string::npos) << result.reason;
  screen.reset();
  EXPECT_EQ(portal_->ClosedSessions(), 1);  // the grant is given back
}

// Figures, not a test: run with --gtest_also_run_disabled_tests. Prints the
// cost of one copy beside a plain memcpy of as many bytes.
TEST_F(PortalScreencastTest, DISABLED_CostOfOneCopy) {
  struct Case {
    int32_t streamWidth, streamHeight;
    TRect area;
  } const cases[] = {{1920, 1080, {100, 100, 654, 476}}, {1920, 1080, {0, 0, 1920, 1080}}};
  for (const Case& c : cases) {
    auto producer = StartProducer(c.streamWidth, c.streamHeight, Order::BGRx);
    ASSERT_NE(producer, nullptr);
    portal_->SetGrant({producer->Node(), 0, 0, c.streamWidth, c.streamHeight, 0, ""});
    std::string error;
    auto screen = PortalScreencast::Open(&error);
    ASSERT_NE(screen, nullptr) << error;
    Bitmap copy;
    ASSERT_TRUE(screen->Copy(c.area, copy));
    constexpr int kCopies = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) ASSERT_TRUE(screen->Copy(c.area, copy));
    const double copyUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kCopies;
    std::vector<uint8_t> from(copy.ImageBytes(), 1), to(copy.ImageBytes());
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) {
      from[i % from.size()] = static_cast<uint8_t>(i);
      std::memcpy(to.data(), from.data(), to.size());
    }
    const double memcpyUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() /
        kCopies;
    std::printf("%dx%d from a %dx%d stream: %.0f us a copy (memcpy of as many bytes: %.0f us)\n",
                c.area.Width(), c.area.Height(), c.streamWidth, c.streamHeight, copyUs, memcpyUs);
    EXPECT_EQ(Difference(Expected(c.area, 0, 0, c.streamWidth, c.streamHeight), copy), "");
  }
}

// Ends the session's PipeWire daemon, so it must stay the last test.
TEST_F(PortalScreencastTest, TheSourceIsLostWhenPipeWireStops) {
  const char* pid = std::getenv("TLVR_TEST_PIPEWIRE_PID");
  if (pid == nullptr) GTEST_SKIP() << "portal_env.sh did not say which PipeWire to stop";
  auto producer = StartProducer(64, 48, Order::BGRx);
  ASSERT_NE(producer, nullptr);
  portal_->SetGrant({producer->Node(), 0, 0, 64, 48, 0, ""});
  std::string error;
  auto screen = PortalScreencast::Open(&error);
  ASSERT_NE(screen, nullptr) << error;
  ASSERT_EQ(kill(std::atoi(pid), SIGKILL), 0);
  const CopyResult result = FirstFailedCopy(*screen);
  EXPECT_EQ(result.status, CopyResult::Status::SourceLost) << result.reason;
  EXPECT_NE(result.reason.find("PipeWire"), std::string::npos) << result.reason;
}

}  // namespace
}  // namespace tlvr
