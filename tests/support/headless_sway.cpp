#include "support/headless_sway.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/media_tools.h"
#include "support/x11_pattern.h"

namespace tlvr::testing {
namespace {

// How long sway may take to start and draw its outputs before the fixture
// gives up and the test is skipped.
constexpr int kStartTries = 300;
constexpr auto kTryPause = std::chrono::milliseconds(100);

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LastLines(const std::string& text, int lines) {
  size_t at = text.size();
  for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos ? text : text.substr(at + 1);
}

// The user to run sway as: ourselves, or `kUser` (made when missing) for
// root, which sway refuses to run as.
std::string PickUser(uid_t& uid, gid_t& gid) {
  uid = geteuid();
  gid = getegid();
  if (uid != 0) return "";
  const passwd* user = getpwnam(HeadlessSway::kUser);
  if (!user) {
    const ToolResult made = RunTool({"useradd", "--system", "--no-create-home", "--shell",
                                     "/usr/sbin/nologin", HeadlessSway::kUser});
    if (made.exitCode != 0) {
      return std::string("sway will not run as root and the user ") + HeadlessSway::kUser +
             " to run it as could not be made: " + made.err;
    }
    user = getpwnam(HeadlessSway::kUser);
    if (!user) return std::string("the user ") + HeadlessSway::kUser + " was made but is not found";
  }
  uid = user->pw_uid;
  gid = user->pw_gid;
  return "";
}

// The names in `folder` that start with `prefix`, leaving out lock files.
std::string FindSocket(const std::string& folder, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.find(".lock") == std::string::npos &&
        entry.is_socket(error)) {
      return entry.path().string();
    }
  }
  return "";
}

// Reads a binary PPM (P6, 8 bits a channel) into an opaque 32-bit picture.
std::string ReadPpm(const std::string& data, Bitmap& out) {
  std::istringstream in(data);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) {
    return "grim wrote no 8-bit PPM picture";
  }
  const size_t start = static_cast<size_t>(in.tellg()) + 1;  // one whitespace byte
  if (data.size() < start + size_t{3} * width * height) return "grim's PPM picture is cut short";
  out.Resize(width, height, 32);
  const auto* rgb = reinterpret_cast<const uint8_t*>(data.data() + start);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out.RowFromTop(y);
    for (int x = 0; x < width; ++x, rgb += 3) {
      row[4 * x + 0] = rgb[2];
      row[4 * x + 1] = rgb[1];
      row[4 * x + 2] = rgb[0];
      row[4 * x + 3] = 255;
    }
  }
  return "";
}

}  // namespace

std::unique_ptr<HeadlessSway> HeadlessSway::Start(const std::string& picture, std::string* whyNot) {
  const auto fail = [whyNot](std::string why) {
    if (whyNot) *whyNot = std::move(why);
    return nullptr;
  };
  for (const char* program : {"sway", "grim", "swaymsg"}) {
    if (std::string missing =
            MissingProgram(program, program == std::string("swaymsg") ? "sway" : program);
        !missing.empty()) {
      return fail(missing);
    }
  }
  const bool noBackground = picture == kNoBackground;
  if (!picture.empty() && !noBackground) {
    if (std::string missing = MissingProgram("swaybg", "swaybg"); !missing.empty()) {
      return fail(missing);
    }
  }
  uid_t uid;
  gid_t gid;
  if (std::string why = PickUser(uid, gid); !why.empty()) return fail(why);

  std::unique_ptr<HeadlessSway> sway(new HeadlessSway);
  char folder[] = "/tmp/tlvr-sway-XXXXXX";
  if (!mkdtemp(folder)) return fail(std::string("mkdtemp failed: ") + std::strerror(errno));
  sway->folder_ = folder;
  if (chown(folder, uid, gid) != 0 || chmod(folder, 0700) != 0) {
    return fail(std::string("could not give sway its folder: ") + std::strerror(errno));
  }
  std::string background = "#203040 solid_color";
  if (!picture.empty() && !noBackground) {
    // sway's user may not read the test's folders: the picture goes in its own.
    const std::string copy = sway->folder_ + "/background.png";
    std::error_code error;
    if (!std::filesystem::copy_file(picture, copy, error) || chown(copy.c_str(), uid, gid) != 0) {
      return fail("could not copy " + picture + " for sway: " + error.message());
    }
    background = copy + " fill";
  }
  const std::string config = sway->folder_ + "/config";
  std::ofstream(config) << "xwayland disable\n"
                        << (noBackground ? "" : "output * bg " + background + "\n");
  const std::string log = sway->folder_ + "/sway.log";

  // Everything the child needs is made before fork(): after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + sway->folder_,
                                          "HOME=" + sway->folder_,
                                          "PATH=/usr/local/bin:/usr/bin:/bin",
                                          "WLR_BACKENDS=headless",
                                          "WLR_RENDERER=pixman",
                                          "WLR_LIBINPUT_NO_DEVICES=1"};
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "sway", flag = "-c", configArg = config;
  char* argv[] = {program.data(), flag.data(), configArg.data(), nullptr};
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (logFd < 0 || fchown(logFd, uid, gid) != 0) {
    if (logFd >= 0) close(logFd);
    return fail("could not make sway's log " + log + ": " + std::strerror(errno));
  }
  const bool switchUser = uid != geteuid();
  sway->pid_ = fork();
  if (sway->pid_ == 0) {
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    if (chdir(folder) != 0) _exit(126);
    execvpe(argv[0], argv, envp.data());
    _exit(127);
  }
  close(logFd);
  if (sway->pid_ < 0) return fail(std::string("fork failed: ") + std::strerror(errno));

  for (int i = 0; i < kStartTries; ++i) {
    int status = 0;
    if (waitpid(sway->pid_, &status, WNOHANG) == sway->pid_) {
      sway->pid_ = -1;
      return fail("sway ended as it started; its log ends:\n" + LastLines(ReadWholeFile(log), 8));
    }
    sway->display_ = FindSocket(sway->folder_, "wayland-");
    sway->ipcSocket_ = FindSocket(sway->folder_, "sway-ipc.");
    if (!sway->display_.empty() && !sway->ipcSocket_.empty()) break;
    std::this_thread::sleep_for(kTryPause);
  }
  if (sway->display_.empty() || sway->ipcSocket_.empty()) {
    return fail("sway made no sockets; its log ends:\n" + LastLines(ReadWholeFile(log), 8));
  }
  if (std::string why = sway->WaitUntilShown({0, 0, 256, 256}, !picture.empty() && !noBackground);
      !why.empty()) {
    return fail(why + "; sway's log ends:\n" + LastLines(ReadWholeFile(log), 8));
  }
  return sway;
}

HeadlessSway::~HeadlessSway() {
  Kill();
  std::error_code error;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
}

void HeadlessSway::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string HeadlessSway::Command(const std::string& command) const {
  const ToolResult run = RunTool({"env", "SWAYSOCK=" + ipcSocket_, "swaymsg", command});
  if (run.exitCode != 0) return "swaymsg '" + command + "' failed: " + run.out + run.err;
  return "";
}

std::string HeadlessSway::Grim(const TRect& area, Bitmap& out, int scale, bool pointer) const {
  const std::string geometry = std::to_string(area.Left) + "," + std::to_string(area.Top) + " " +
                               std::to_string(area.Width()) + "x" + std::to_string(area.Height());
  std::vector<std::string> argv = {"env", "WAYLAND_DISPLAY=" + display_, "grim", "-t", "ppm"};
  if (scale > 0) argv.insert(argv.end(), {"-s", std::to_string(scale)});
  if (pointer) argv.push_back("-c");
  argv.insert(argv.end(), {"-g", geometry, "-"});
  const ToolResult run = RunTool(argv);
  if (run.exitCode != 0) {
    // grim copies nothing when no output is there; the compositor shows
    // nothing there either, which a copy gives as black.
    if (run.err.find("did not intersect") != std::string::npos) {
      out.Resize(area.Width(), area.Height(), 32);
      for (int32_t y = 0; y < out.Height(); ++y) {
        for (int32_t x = 0; x < out.Width(); ++x) {
          std::memcpy(out.RowFromTop(y) + 4 * x, "\0\0\0\xFF", 4);
        }
      }
      return "";
    }
    return "grim -g '" + geometry + "' failed (" + std::to_string(run.exitCode) + "): " + run.err;
  }
  return ReadPpm(run.out, out);
}

std::string HeadlessSway::WaitUntilShown(const TRect& area, bool varied) const {
  std::string why;
  Bitmap before;
  for (int i = 0; i < kStartTries; ++i) {
    Bitmap shown;
    why = Grim(area, shown);
    if (why.empty()) {
      std::set<uint32_t> colours;
      for (int32_t y = 0; y < shown.Height() && colours.size() < 2; ++y) {
        for (int32_t x = 0; x < shown.Width() && colours.size() < 2; ++x) {
          colours.insert(shown.Pixel(x, y));
        }
      }
      // Drawn, and the same a moment later: a change of output (size,
      // scale, rotation) is followed by a redraw of the background, which
      // must not land between grim's copy and the one under test.
      const bool same = before.ImageBytes() == shown.ImageBytes() &&
                        std::memcmp(before.Bits(), shown.Bits(), shown.ImageBytes()) == 0;
      if ((!varied || colours.size() > 1) && same) return "";
      why = varied && colours.size() < 2 ? "the background picture was not drawn"
                                         : "the screen kept changing";
      before = std::move(shown);
    }
    std::this_thread::sleep_for(kTryPause);
  }
  return why;
}

}  // namespace tlvr::testing
