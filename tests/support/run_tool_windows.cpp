#include "support/media_tools.h"

namespace tlvr::testing {

// The test programs of the Windows build run under Wine, which cannot start
// the build machine's ffprobe and ffmpeg; their movies are checked with
// those tools by the Linux side of the test run instead.

bool MediaToolsAvailable() {
  return false;
}

ToolResult RunTool(const std::vector<std::string>&) {
  ToolResult result;
  result.err = "ffprobe and ffmpeg are not run from the Windows build's tests";
  return result;
}

}  // namespace tlvr::testing
