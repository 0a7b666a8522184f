// A recording as the user makes it, from "Iniciar" to the summary, on the
// X server in DISPLAY: for each area, codec and length, the time from
// "Parar" to the summary, the frame folder's peak (in frames, in the
// seconds of recording they stand for, in MiB), the frames saved a second
// and those lost by kind (skipped, not saved, not copied), the CPU per
// recorded second and the peak memory. Each recording runs in a process
// of its own. Under the rows of each area and codec, the goals: the stop
// within 2.5 s, the frame folder never above 2 s of frames, and, for Xvid
// on the largest area, 1.5 times the frames ffmpeg saves a second.
//
// Beside it, in the same run: the same recording the way the program made
// movies before it wrote them while recording (frame files only, the movie
// built from them at "Parar"), and ffmpeg recording the same area live with
// x11grab into an all-intra Xvid AVI at the same quantizer.
//
// record_bench.sh runs it on private 1920 x 1080 and 3840 x 2160 screens,
// each with a flat and a detailed background.
//
// Usage: record_bench [SHORT (10)] [LONG (60)] [options]
//   SHORT, LONG        seconds of the short and the long recordings; a LONG
//                      of 0 leaves the long ones out
//   --screen WxH       the screen's size (1920x1080), for the largest area
//   --area WxH|largest an area to record (may be repeated); default: the
//                      designed window's, 554x376, and the largest
//   --compressed       Xvid only ("Compactado"); --uncompressed: DIB only
//   --no-references    leaves out the recording built at stop and ffmpeg's
//   --background TEXT  what the screen shows, for the title
//   --disk-cap-gib G   stop a recording early once the frame folder and the
//                      movie hold G GiB (40), or half the free disk space
//   --long-minutes M   instead: one recording of M minutes for each area and
//                      codec, the movie's pages dropped from the page cache
//                      just before "Parar" (as root, the system's caches
//                      too), to time the stop after a long recording, e.g.
//                      record_bench --long-minutes 10 --area 554x376 --compressed

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg_recording.h"
#include "recording_run.h"
#include "recording_table.h"
#include "tools/child_process.h"

namespace fs = std::filesystem;
using namespace tlvr::bench;

namespace {

struct Options {
  std::vector<int> lengths;  // SHORT and LONG as given
  AreaSize screen{1920, 1080};
  std::vector<std::string> areas;
  std::vector<bool> codecs{true, false};  // "Compactado" or not
  bool references = true;
  std::string background = "as it is";
  double diskCapGiB = 40;
  int longMinutes = 0;
  int ShortSeconds() const { return lengths.size() > 0 ? lengths[0] : 10; }
  int LongSeconds() const { return lengths.size() > 1 ? lengths[1] : 60; }
};

bool ParseSize(const std::string& text, AreaSize& size) {
  return std::sscanf(text.c_str(), "%dx%d", &size.width, &size.height) == 2 && size.width > 0 &&
         size.height > 0;
}

// An option that takes a value; false when it is not one or has none.
bool ParseValued(const std::string& option, const char* value, Options& options) {
  if (value == nullptr) return false;
  if (option == "--screen") return ParseSize(value, options.screen);
  if (option == "--area") {
    options.areas.push_back(value);
  } else if (option == "--background") {
    options.background = value;
  } else if (option == "--disk-cap-gib") {
    options.diskCapGiB = std::atof(value);
  } else if (option == "--long-minutes") {
    options.longMinutes = std::atoi(value);
  } else {
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    AreaSize area;
    if (argument == "--compressed") {
      options.codecs = {true};
    } else if (argument == "--uncompressed") {
      options.codecs = {false};
    } else if (argument == "--no-references") {
      options.references = false;
    } else if (argument.rfind("--", 0) == 0) {
      if (!ParseValued(argument, i + 1 < argc ? argv[i + 1] : nullptr, options)) return false;
      ++i;
    } else if (ParseSize(argument, area)) {
      options.areas.push_back(argument);  // the area, as the third argument
    } else {
      options.lengths.push_back(std::atoi(argument.c_str()));
    }
  }
  return options.ShortSeconds() > 0 && options.LongSeconds() >= 0;
}

std::vector<AreaSize> Areas(const Options& options) {
  const std::vector<std::string> names =
      options.areas.empty() ? std::vector<std::string>{"554x376", "largest"} : options.areas;
  std::vector<AreaSize> areas;
  for (const std::string& name : names) {
    AreaSize area = LargestArea(options.screen);
    if (name == "largest" || ParseSize(name, area)) areas.push_back(area);
  }
  return areas;
}

RecordFigures Recorded(const RecordSetup& setup) {
  return InChild<RecordFigures>([&setup](RecordFigures& f) { f = RecordHere(setup); });
}

// The live recordings, the one built at stop and ffmpeg's, of one area and
// codec, with the goals under them: ffmpeg's only for the largest area.
void RunGroup(const Options& options, RecordSetup setup, const std::string& scratch) {
  const char* codec = setup.compress ? "xvid" : "DIB";
  const std::string area = setup.area.Name();
  std::vector<std::pair<int, RecordFigures>> live;
  for (const int seconds : {options.ShortSeconds(), options.LongSeconds()}) {
    if (seconds <= 0) continue;
    setup.seconds = seconds;
    live.emplace_back(seconds, Recorded(setup));
    PrintRow("written while recording", area, codec, seconds, live.back().second);
  }
  RecordFigures ffmpeg;
  if (options.references) {
    setup.seconds = options.ShortSeconds();
    setup.way = Way::FilesThenBuild;
    PrintRow("files, built at stop", area, codec, setup.seconds, Recorded(setup));
    if (setup.compress) {
      ffmpeg = FfmpegRecording(setup.area, setup.seconds, scratch + "/ffmpeg.avi");
      PrintRow("ffmpeg x11grab libxvid", area, codec, setup.seconds, ffmpeg);
    }
  }
  // Smaller areas are saved at the capture rate by both.
  const bool largest = area == LargestArea(options.screen).Name();
  PrintGoals(live, ffmpeg.ok && largest ? &ffmpeg : nullptr);
  fs::remove(setup.movie);
}

// One long recording whose movie has left the page cache by the stop.
void RunColdStop(const Options& options, RecordSetup setup) {
  setup.seconds = options.longMinutes * 60;
  setup.coldMovie = true;
  const RecordFigures figures = Recorded(setup);
  PrintRow("long, movie not cached", setup.area.Name(), setup.compress ? "xvid" : "DIB",
           setup.seconds, figures);
  PrintGoals({{setup.seconds, figures}}, nullptr);
  fs::remove(setup.movie);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: record_bench [SHORT] [LONG] [options] (see the source's head)\n");
    return 2;
  }
  const std::string scratch =
      fs::temp_directory_path().string() + "/tlvr-record-bench-" + std::to_string(getpid());
  fs::create_directories(scratch);
  PrintTitle(options.screen.Name(), options.background);
  PrintHeader();
  for (const AreaSize& area : Areas(options)) {
    for (const bool compress : options.codecs) {
      RecordSetup setup;
      setup.area = area;
      setup.compress = compress;
      setup.movie = scratch + "/movie.avi";
      setup.diskCapGiB = options.diskCapGiB;
      if (options.longMinutes > 0) {
        RunColdStop(options, setup);
      } else {
        RunGroup(options, setup, scratch);
      }
    }
  }
  fs::remove_all(scratch);
  return 0;
}
