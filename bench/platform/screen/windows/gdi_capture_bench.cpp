// Records the Windows desktop through GdiScreen, through the real recording
// loop, at 554 x 376 and 1920 x 1080 (the virtual screen, when smaller), and
// prints for each the same table as capture_bench: launches and saved
// frames per second, numbers left without a file, CPU seconds per recorded
// second (ours and the display server's), the cost of one capture task.
// Then the cost of one capture after another beside its parts, measured in
// the same run: a copy with DIB sections kept (as recordings copy), a copy
// making a fresh DIB section each time, a bare BitBlt into a kept DIB
// section, and a plain write of the same bytes.
//
// Built for Windows; runs on Windows or under Wine, where the display server
// is the X server (and wineserver) of the host:
//
// Usage: gdi_capture_bench [--seconds S] [--server-pids P[,P...]]
//   --server-pids: host processes whose CPU time counts as the display
//   server's, read from Linux's /proc through Wine's drive Z: (Xvfb and
//   wineserver; bench/platform/screen/windows/wine_capture.sh passes them).
//
// Every frame written is read back and checked (size, depth, and the first
// and last ones' pixels against a direct copy); a failed check exits with
// status 1.

#include <windows.h>
// windows.h names DeleteFileW DeleteFile as well; ours (files.h) is the UTF-8 one.
#undef DeleteFile

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/bitmap.h"
#include "platform/os/files.h"
#include "platform/os/windows_text.h"
#include "platform/screen/windows/gdi_dib_pool.h"
#include "platform/screen/windows/gdi_screen.h"
#include "recording/capture_frame.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"
#include "tools/cpu_time.h"
#include "tools/loop_recording.h"
#include "tools/report_text.h"

namespace tlvr {
namespace {

using Clock = std::chrono::steady_clock;
using bench::Fixed;
using bench::SizeText;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Options {
  int seconds = 10;
  std::vector<int> serverPids;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--seconds") {
      options.seconds = std::max(1, std::atoi(value.c_str()));
    } else if (key == "--server-pids") {
      std::istringstream pids(value);
      for (std::string pid; std::getline(pids, pid, ',');) {
        options.serverPids.push_back(std::atoi(pid.c_str()));
      }
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

// The CPU seconds of every server process so far; -1 when one is unknown.
double ServersCpuSeconds(const std::vector<int>& pids) {
  if (pids.empty()) return -1;
  double total = 0;
  for (const int pid : pids) {
    const double seconds = bench::ProcessCpuSeconds(pid);
    if (seconds < 0) return -1;
    total += seconds;
  }
  return total;
}

// "Wine 8.0", or "Windows" when not under Wine.
std::string SystemName() {
  using VersionFunction = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto version = ntdll ? reinterpret_cast<VersionFunction>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                       : nullptr;
  return version ? std::string("Wine ") + version() : "Windows";
}

// ---- The references: a bare BitBlt and a plain write ----------------------------

// GetDC, BitBlt into one kept DIB section, ReleaseDC: the least GDI work a
// copy can do.
class BareBlt {
 public:
  BareBlt(int width, int height) : dib_(DibSection::Create(width, height, nullptr)) {}
  bool Blt(const TRect& area) {
    if (!dib_) return false;
    HDC screen = GetDC(nullptr);
    const bool done = BitBlt(dib_->Dc(), 0, 0, area.Width(), area.Height(), screen, area.Left,
                             area.Top, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    GdiFlush();
    return done;
  }
  const uint8_t* Bits() const { return dib_ ? dib_->Bits() : nullptr; }

 private:
  std::unique_ptr<DibSection> dib_;
};

bool PlainWrite(const std::string& path, const uint8_t* data, size_t bytes) {
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, data, static_cast<DWORD>(bytes), &written, nullptr) && written == bytes;
  return CloseHandle(file) && ok;
}

struct UnitCost {
  double captureMs = 0;    // CaptureFrame: copy + BMP save
  double copyMs = 0;       // GdiScreen::Copy, DIB sections kept
  double freshCopyMs = 0;  // the same, a fresh DIB section each copy
  double bltMs = 0;        // bare BitBlt
  double writeMs = 0;      // plain write of the same number of bytes
};

// Alternates captures, copies and bare BitBlt + writes, each frame into a
// new file that is removed (untimed) before the next round. The copy with
// a fresh DIB section comes last, and the pool is filled again after it, so
// that the capture and the copy of the next round find a kept one.
UnitCost MeasureUnitCost(const TRect& area, GdiScreen& screen, const std::string& folder,
                         int rounds) {
  const size_t fileBytes = 54 + Bitmap::Stride(area.Width(), 32) * area.Height();
  BareBlt bare(area.Width(), area.Height());
  std::vector<uint8_t> fileBuffer(fileBytes);
  // Each capture's file is looked at below; what went wrong is not read.
  CaptureProblems problems;
  const CaptureSetup setup{area, folder, &screen, &problems, nullptr};
  const std::string plainFile = folder + "/plain.bin";
  UnitCost total;
  Bitmap copy;
  for (int i = -3; i < rounds; ++i) {  // three rounds to warm up
    auto t0 = Clock::now();
    const int32_t n = i + 4;
    CaptureFrame(setup, n);
    auto t1 = Clock::now();
    screen.Copy(area, copy);
    auto t2 = Clock::now();
    bare.Blt(area);
    auto t3 = Clock::now();
    PlainWrite(plainFile, fileBuffer.data(), fileBytes);
    auto t4 = Clock::now();
    screen.KeepDibSections(false);
    screen.Copy(area, copy);
    auto t5 = Clock::now();
    screen.KeepDibSections(true);
    screen.Copy(area, copy);  // untimed: the next capture finds a kept DIB section again
    DeleteFile(FrameFileName(folder, n));
    DeleteFile(plainFile);
    if (i < 0) continue;
    total.captureMs += Ms(t1 - t0);
    total.copyMs += Ms(t2 - t1);
    total.bltMs += Ms(t3 - t2);
    total.writeMs += Ms(t4 - t3);
    total.freshCopyMs += Ms(t5 - t4);
  }
  return {total.captureMs / rounds, total.copyMs / rounds, total.freshCopyMs / rounds,
          total.bltMs / rounds, total.writeMs / rounds};
}

// ---- Report ---------------------------------------------------------------------

struct AreaOutcome {
  TRect area;
  bench::RecordResult record;
  UnitCost cost;
};

void PrintCostRow(const TRect& area, const UnitCost& c) {
  const double bare = c.bltMs + c.writeMs;
  std::printf(
      "%-10s %9s %9s %9s %9s %9s %9s %7s\n", SizeText(area).c_str(), Fixed(c.captureMs, 3).c_str(),
      Fixed(c.copyMs, 3).c_str(), Fixed(c.freshCopyMs, 3).c_str(), Fixed(c.bltMs, 3).c_str(),
      Fixed(c.writeMs, 3).c_str(), Fixed(bare, 3).c_str(), Fixed(c.captureMs / bare, 2).c_str());
}

const char* YesNo(bool value) {
  return value ? "yes" : "NO";
}

// Prints the output checks and the targets; 1 when a frame check failed.
int Verdict(const std::vector<AreaOutcome>& outcomes) {
  int status = 0;
  std::printf("\nchecks and targets:\n");
  for (const AreaOutcome& o : outcomes) {
    const bench::RecordResult& r = o.record;
    std::printf("  %s: frames read back right: %s%s%s\n", SizeText(o.area).c_str(),
                YesNo(r.checkError.empty()), r.checkError.empty() ? "" : " - ",
                r.checkError.c_str());
    if (!r.checkError.empty()) status = 1;
    std::printf(
        "    >= 29.5 frames saved/s, none missing: %s; no launch gap < 33 ms: %s; "
        "capture within 1.5x of BitBlt+write: %s; kept DIB sections faster than fresh: %s\n",
        YesNo(r.saved / r.seconds >= 29.5 && r.saved == r.launches), YesNo(r.minGapMs >= 33.0),
        YesNo(o.cost.captureMs <= 1.5 * (o.cost.bltMs + o.cost.writeMs)),
        YesNo(o.cost.copyMs < o.cost.freshCopyMs));
  }
  return status;
}

int Run(const Options& options) {
  std::string error;
  auto screen = GdiScreen::Open(&error);
  if (!screen) {
    std::fprintf(stderr, "gdi_capture_bench: %s\n", error.c_str());
    return 2;
  }
  const TRect desktop = screen->VirtualScreen();
  const std::string folder = ExecutableDirectory() + "gdi_capture_bench_frames";
  std::error_code ignored;  // a folder that was not there needs no removing
  std::filesystem::remove_all(PathOf(folder), ignored);  // frames of an interrupted run would count
  ForceDirectories(folder);
  std::printf("%s, GDI, virtual screen %dx%d at (%d, %d), %d s per area, frames in %s\n",
              SystemName().c_str(), desktop.Width(), desktop.Height(), desktop.Left, desktop.Top,
              options.seconds, folder.c_str());

  const TRect full{desktop.Left, desktop.Top, desktop.Left + std::min(1920, desktop.Width()),
                   desktop.Top + std::min(1080, desktop.Height())};
  std::vector<AreaOutcome> outcomes;
  for (const TRect area : {TRect{683, 352, 683 + 554, 352 + 376}, full}) {
    AreaOutcome o{area,
                  bench::Record(area, *screen, folder, options.seconds,
                                [&options] { return ServersCpuSeconds(options.serverPids); }),
                  {}};
    bench::CheckFrames(area, *screen, folder, o.record);
    o.cost = MeasureUnitCost(area, *screen, folder, 60);
    outcomes.push_back(o);
  }
  std::filesystem::remove_all(PathOf(folder),
                              ignored);  // harmless when left: the next run clears it

  std::printf("\nrecording through the loop, %d s per area (rates per recorded second)\n",
              options.seconds);
  bench::PrintRecordHeader("srv CPU/s");
  for (const AreaOutcome& o : outcomes) bench::PrintRecordRow(o.area, o.record);
  std::printf(
      "\none capture after another, mean of 60 (ms); reference: bare BitBlt into a kept DIB "
      "section + plain write of the same bytes\n");
  std::printf("%-10s %9s %9s %9s %9s %9s %9s %7s\n", "area", "capture", "(copy)", "fresh DIB",
              "BitBlt", "write", "blt+wri", "ratio");
  for (const AreaOutcome& o : outcomes) PrintCostRow(o.area, o.cost);
  return Verdict(outcomes);
}

}  // namespace
}  // namespace tlvr

int main(int argc, char** argv) {
  tlvr::Options options;
  if (!tlvr::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: gdi_capture_bench [--seconds S] [--server-pids P[,P...]]\n");
    return 2;
  }
  return tlvr::Run(options);
}
