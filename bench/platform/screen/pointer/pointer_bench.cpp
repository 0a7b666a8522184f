// What drawing the pointer into the frames costs: on a private Xvfb of
// 1920 x 1080 (XFixes) and a private headless sway of 1920 x 1080 with a
// virtual pointer (the screen copy's overlay_cursor), at 554 x 376 and the
// whole screen, with the pointer inside the area:
//   - the mean cost of one copy with the pointer and without it, measured
//     in alternating rounds in the same run, and how much more it is;
//   - recording through the real loop for S seconds each way: saved frames
//     per second.
// The goal: at most 5 % more per copy, and 30 frames saved a second as
// without the pointer.
//
// Usage: pointer_bench [--seconds S] [--rounds R]

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "platform/screen/wlroots/wlr_screencopy.h"
#include "platform/screen/x11/x11_screen.h"
#include "platform/screen/x11/xcb_handles.h"
#include "support/headless_sway.h"
#include "support/virtual_pointer.h"
#include "support/x11_pattern.h"
#include "tools/loop_recording.h"
#include "tools/report_text.h"

namespace tlvr {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int seconds = 5;
  int rounds = 5;
};

// Mean milliseconds of one copy of `area`, with the pointer and without,
// over `rounds` alternating rounds of `copies` copies each.
struct CopyCost {
  double withoutMs = 0;
  double withMs = 0;
  std::string failure;
};

double RoundMs(ScreenSource& screen, const TRect& area, int copies, Bitmap& out,
               std::string* failure) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < copies; ++i) {
    if (CopyResult r = screen.Copy(area, out); !r) {
      *failure = r.reason;
      return 0;
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / copies;
}

CopyCost MeasureCopies(ScreenSource& screen, const TRect& area, int rounds) {
  CopyCost cost;
  Bitmap out;
  // Half a second a round, as a first round without the pointer measures.
  screen.ShowPointer(false);
  const double warmMs = RoundMs(screen, area, 20, out, &cost.failure);
  const int copies = std::clamp(static_cast<int>(500 / std::max(warmMs, 0.01)), 20, 5000);
  // Each way goes first every other round: what the first of a pair pays
  // (a colder cache) falls on both alike.
  for (int r = 0; r < rounds && cost.failure.empty(); ++r) {
    for (bool pointer : {r % 2 == 1, r % 2 == 0}) {
      screen.ShowPointer(pointer);
      (pointer ? cost.withMs : cost.withoutMs) +=
          RoundMs(screen, area, copies, out, &cost.failure) / rounds;
    }
  }
  screen.ShowPointer(false);
  return cost;
}

// `more` added into `sum`: counts and seconds summed, mean times weighted
// by the frames launched.
void Add(bench::RecordResult& sum, const bench::RecordResult& more) {
  const int32_t launches = sum.launches + more.launches;
  if (launches > 0) {
    sum.captureWallMs =
        (sum.captureWallMs * sum.launches + more.captureWallMs * more.launches) / launches;
  }
  sum.launches = launches;
  sum.seconds += more.seconds;
  sum.saved += more.saved;
  if (sum.checkError.empty()) sum.checkError = more.checkError;
}

struct Row {
  std::string source;
  TRect area;
  CopyCost copy;
  bench::RecordResult without, with;
};

Row Measure(const std::string& name, ScreenSource& screen, const TRect& area,
            const Options& options, const std::string& folder) {
  Row row{name, area, MeasureCopies(screen, area, options.rounds), {}, {}};
  // Without, with, with, without: the first recording's costs (files made
  // anew, caches cold) fall on both ways alike. Each way's figures are the
  // two recordings' together.
  for (bool pointer : {false, true, true, false}) {
    screen.ShowPointer(pointer);
    ::sync();  // the last recording's files are on the disk, not being written out

    bench::RecordResult r = bench::Record(area, screen, folder, options.seconds, {});
    bench::CheckFrames(area, screen, folder, r);
    Add(pointer ? row.with : row.without, r);
  }
  screen.ShowPointer(false);
  return row;
}

// Moves the X server's pointer to (`x`, `y`).
void WarpX(const std::string& display, int x, int y) {
  int screen = 0;
  XcbConnection c = ConnectToX(display.c_str(), &screen);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  xcb_warp_pointer(c.get(), XCB_NONE, root, 0, 0, 0, 0, static_cast<int16_t>(x),
                   static_cast<int16_t>(y));
  XcbReply<xcb_get_input_focus_reply_t> synced(
      xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

const std::vector<TRect> kAreas = {{100, 80, 100 + 554, 80 + 376}, {0, 0, 1920, 1080}};

void RunX11(const Options& options, const std::string& folder, std::vector<Row>& rows) {
  std::string error;
  auto server = testing::PrivateXServer::Start("1920x1080x24", &error);
  if (!server) {
    std::printf("X11: not run (%s)\n", error.c_str());
    return;
  }
  auto pattern =
      testing::X11Pattern::Show({0, 0, 1920, 1080}, 4, &error, server->Display().c_str());
  auto screen = X11Screen::Open(server->Display().c_str(), &error);
  if (!pattern || !screen || !screen->ShowPointer(true)) {
    std::printf("X11: not run (%s)\n", error.c_str());
    return;
  }
  WarpX(server->Display(), 300, 250);
  for (const TRect& area : kAreas) rows.push_back(Measure("X11", *screen, area, options, folder));
}

void RunWlroots(const Options& options, const std::string& folder, std::vector<Row>& rows) {
  std::string error;
  auto sway = testing::HeadlessSway::Start(testing::HeadlessSway::kNoBackground, &error);
  if (!sway || !sway->Command("output HEADLESS-1 mode 1920x1080").empty()) {
    std::printf("wlroots: not run (%s)\n", error.c_str());
    return;
  }
  auto pointer = testing::VirtualPointer::Make(sway->Display(), &error);
  auto screen = WlrScreencopy::Open(sway->Display().c_str(), &error);
  if (!pointer || !screen) {
    std::printf("wlroots: not run (%s)\n", error.c_str());
    return;
  }
  pointer->MoveTo(300, 250, 1920, 1080);
  for (const TRect& area : kAreas) {
    rows.push_back(Measure("wlroots", *screen, area, options, folder));
  }
}

double PerSecond(int count, double seconds) {
  return seconds > 0 ? count / seconds : 0;
}

std::string More(double without, double with) {
  char text[16];
  std::snprintf(text, sizeof text, "%+.1f%%", without > 0 ? 100 * (with / without - 1) : 0.0);
  return text;
}

void Print(const std::vector<Row>& rows) {
  std::printf("\n%-8s %-10s %9s %9s %7s | %11s %9s %7s | %8s %8s %s\n", "source", "area",
              "copy (ms)", "+pointer", "more", "capture(ms)", "+pointer", "more", "saved/s",
              "+pointer", "checks");
  for (const Row& r : rows) {
    if (!r.copy.failure.empty()) {
      std::printf("%-8s %-10s copy failed: %s\n", r.source.c_str(), bench::SizeText(r.area).c_str(),
                  r.copy.failure.c_str());
      continue;
    }
    const std::string checks = r.without.checkError.empty() && r.with.checkError.empty()
                                   ? "frames right"
                                   : r.without.checkError + r.with.checkError;
    std::printf("%-8s %-10s %9s %9s %7s | %11s %9s %7s | %8s %8s %s\n", r.source.c_str(),
                bench::SizeText(r.area).c_str(), bench::Fixed(r.copy.withoutMs, 3).c_str(),
                bench::Fixed(r.copy.withMs, 3).c_str(),
                More(r.copy.withoutMs, r.copy.withMs).c_str(),
                bench::Fixed(r.without.captureWallMs, 3).c_str(),
                bench::Fixed(r.with.captureWallMs, 3).c_str(),
                More(r.without.captureWallMs, r.with.captureWallMs).c_str(),
                bench::Fixed(PerSecond(r.without.saved, r.without.seconds), 1).c_str(),
                bench::Fixed(PerSecond(r.with.saved, r.with.seconds), 1).c_str(), checks.c_str());
  }
  std::printf(
      "\n(copy: the screen copy alone, alternating rounds; capture: one frame's whole task in "
      "the recording loop, copy and BMP file)\n");
  std::printf(
      "goals: a frame's capture at most 5 %% dearer with the pointer; as many saved a "
      "second\n");
  for (const Row& r : rows) {
    if (!r.copy.failure.empty()) continue;
    const bool cheap = r.with.captureWallMs <= r.without.captureWallMs * 1.05;
    const bool paced = PerSecond(r.with.saved, r.with.seconds) >=
                       PerSecond(r.without.saved, r.without.seconds) - 0.5;
    std::printf("  %-8s %-10s capture within 5 %%: %s; saved/s as without: %s\n", r.source.c_str(),
                bench::SizeText(r.area).c_str(), cheap ? "yes" : "NO", paced ? "yes" : "NO");
  }
}

}  // namespace
}  // namespace tlvr

int main(int argc, char** argv) {
  tlvr::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) options.rounds = std::atoi(argv[i + 1]);
  }
  const std::string folder = tlvr::ExecutableDirectory() + "pointer_bench_frames";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  tlvr::ForceDirectories(folder);
  std::printf(
      "pointer in the frames: %d rounds of copies each way, %d s recordings, frames in %s\n",
      options.rounds, options.seconds, folder.c_str());
  std::vector<tlvr::Row> rows;
  tlvr::RunX11(options, folder, rows);
  tlvr::RunWlroots(options, folder, rows);
  tlvr::Print(rows);
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
