// The build at stop, from numbered BMP files to a finished AVI: frames per
// second for 'DIB ' and 'xvid' at 554 x 376 and 1920 x 1080, beside ffmpeg
// turning the same BMP files into an AVI with the same codec (for Xvid: every
// frame a key frame at quantizer 2, as ours by default), and the peak
// memory of a build at two movie lengths (it should not grow with them).
//
// Usage: build_bench [frames at 554x376 (default 300)] [frames at 1920x1080 (default 120)]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "movie/build/movie_build.h"
#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"
#include "recording/recording_state.h"

namespace fs = std::filesystem;
using namespace tlvr;

namespace {

struct Size {
  int32_t width, height, frames;
};

// Screen-like content: flat areas, a gradient, thin lines that move.
Bitmap Picture(const Size& size, int32_t frame) {
  Bitmap picture(size.width, size.height, 32);
  for (int32_t y = 0; y < size.height; ++y) {
    for (int32_t x = 0; x < size.width; ++x) {
      uint32_t colour = 0xF0F0F0;
      if (y < size.height / 8) colour = 0x2050A0 + static_cast<uint32_t>(x * 255 / size.width);
      if ((x + frame * 3) % 97 < 2 || (y % 14 == 0 && x % 9 < 6)) colour = 0x101010;
      picture.SetPixel(x, y, colour);
    }
  }
  return picture;
}

// The master copies of the frames, written once; each run works on a copy.
std::string MakeFrames(const std::string& root, const Size& size) {
  const std::string folder = root + "/master";
  ForceDirectories(folder);
  Bitmap distinct[4];
  for (int i = 0; i < 4; ++i) distinct[i] = Picture(size, i);
  for (int32_t n = 1; n <= size.frames; ++n)
    if (!SaveBmp(distinct[n % 4], FrameFileName(folder, n))) std::exit(1);
  return folder;
}

std::string FreshCopy(const std::string& master, const std::string& root) {
  const std::string folder = root + "/run";
  fs::remove_all(folder);
  fs::copy(master, folder);
  return folder;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs `work` in a child process so that its peak memory is its own.
template <typename Work>
Run InChild(Work work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return Run{Seconds(start), usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Run Ours(const std::string& folder, const std::string& movie, int32_t frames, bool compress) {
  return InChild([&] {
    TotalFrames = frames;
    StartTime = Now() - 10.0 / 86400.0;
    std::string message;
    BuildWindow window;
    window.showProgress = [](int32_t) {};
    window.setProgress = [](int32_t) {};
    window.hideProgress = [] {};
    window.processMessages = [] {};
    window.showMessage = [&message](const std::string& text) { message = text; };
    window.compress = compress;
    window.fileName = movie;
    BuildServices services;
    services.wait = [](std::chrono::milliseconds) {};
    services.endCaptures = [] { return size_t{0}; };
    services.folder = folder;
    BuildMovie(window, services);
    return message.find('\n') == std::string::npos && fs::is_empty(folder);
  });
}

Run Ffmpeg(const std::string& folder, const std::string& movie, bool compress) {
  const std::string codec =
      compress ? "-c:v libxvid -g 1 -bf 0 -qscale:v 2" : "-c:v rawvideo -pix_fmt bgra";
  const std::string command = "ffmpeg -v error -y -framerate 25 -i " + folder + "/%d.bmp " + codec +
                              " " + movie + " </dev/null";
  return InChild([&] { return std::system(command.c_str()) == 0; });
}

int CountFrames(const std::string& movie) {
  const std::string command =
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets"
      " -of csv=p=0 " +
      movie;
  FILE* pipe = popen(command.c_str(), "r");
  int frames = -1;
  if (pipe == nullptr || fscanf(pipe, "%d", &frames) != 1) frames = -1;
  if (pipe != nullptr) pclose(pipe);
  return frames;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each figure is the median of kRounds runs, ours and ffmpeg's taking turns,
// so that a noisy moment of the machine does not land on one side only.
constexpr int kRounds = 3;

void Measure(const std::string& root, const Size& size) {
  const std::string master = MakeFrames(root, size);
  // Into the page cache; if that fails the first round only reads cold.
  if (std::system(("cat " + master + "/*.bmp > /dev/null").c_str()) != 0) {
    std::fprintf(stderr, "could not read the frames ahead; the first round reads them cold\n");
  }
  for (const bool compress : {false, true}) {
    const std::string movie = root + "/ours.avi";
    const std::string reference = root + "/ffmpeg.avi";
    std::vector<double> ourRates, theirRates;
    bool ok = true;
    long peakKiB = 0;
    int ourFrames = 0;
    for (int round = 0; round < kRounds; ++round) {
      const Run ours = Ours(FreshCopy(master, root), movie, size.frames, compress);
      ourFrames = CountFrames(movie);
      ok = ok && ours.ok && ourFrames == size.frames;
      peakKiB = std::max(peakKiB, ours.peakKiB);
      ourRates.push_back(size.frames / ours.seconds);
      const Run theirs = Ffmpeg(master, reference, compress);
      ok = ok && theirs.ok;
      theirRates.push_back(size.frames / theirs.seconds);
    }
    const double ourRate = Median(ourRates);
    const double theirRate = Median(theirRates);
    std::printf(
        "%4dx%-4d %-5s  ours %7.1f fps (%d frames in the movie%s, peak %6ld MiB)   "
        "ffmpeg %7.1f fps   ours/ffmpeg %.2fx\n",
        size.width, size.height, compress ? "xvid" : "DIB", ourRate, ourFrames, ok ? "" : " WRONG",
        peakKiB / 1024, theirRate, ourRate / theirRate);
  }
  // Memory at twice the length: a flat figure means nothing grows per frame.
  const Size twice{size.width, size.height, size.frames * 2};
  const std::string longMaster = MakeFrames(root + "/long", twice);
  Run shortRun = Ours(FreshCopy(master, root), root + "/m.avi", size.frames, false);
  Run longRun = Ours(FreshCopy(longMaster, root), root + "/m.avi", twice.frames, false);
  std::printf("%4dx%-4d peak memory: %d frames %ld MiB, %d frames %ld MiB\n", size.width,
              size.height, size.frames, shortRun.peakKiB / 1024, twice.frames,
              longRun.peakKiB / 1024);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  const int small = argc > 1 ? std::atoi(argv[1]) : 300;
  const int large = argc > 2 ? std::atoi(argv[2]) : 120;
  char pattern[] = "/tmp/tlvr-build-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  std::printf("build at stop: BMP files (in the page cache) to a finished AVI\n");
  Measure(root + "/a", {554, 376, small});
  Measure(root + "/b", {1920, 1080, large});
  fs::remove_all(root);
  return 0;
}
