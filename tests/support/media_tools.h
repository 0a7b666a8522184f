#pragma once

// Helpers for tests that check movie files with tools no one here wrote
// (ffprobe, ffmpeg) and read a file's RIFF chunks back.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tlvr::testing {

// What a program printed and how it ended.
struct ToolResult {
  int exitCode = -1;  // -1 when it could not be started or was killed
  std::string out;
  std::string err;
};

// Runs `argv` (no shell) and collects its output.
ToolResult RunTool(const std::vector<std::string>& argv);

// False where RunTool cannot run the media tools (the Windows build's tests,
// under Wine); tests that need them skip there (SKIP_WITHOUT_MEDIA_TOOLS).
bool MediaToolsAvailable();

#define SKIP_WITHOUT_MEDIA_TOOLS()                                        \
  do {                                                                    \
    if (!::tlvr::testing::MediaToolsAvailable())                          \
      GTEST_SKIP() << "ffprobe and ffmpeg are checked on the Linux side"; \
  } while (false)

// ffprobe's view of the first video stream: the key=value pairs of
// -show_streams (codec_name, width, height, r_frame_rate, nb_frames, ...).
// With `countPackets`, also nb_read_packets, which reads the whole file.
// Empty when ffprobe failed; `error` then says why.
std::map<std::string, std::string> ProbeVideo(const std::string& path, bool countPackets = false,
                                              std::string* error = nullptr);

// Frames of the first video stream decoded by ffmpeg, as top-down rows of
// BGRA pixels (width * 4 bytes each), from frame `firstFrame` on.
struct DecodedVideo {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::string error;  // empty on success
};
DecodedVideo DecodeBgra(const std::string& path, int firstFrame = 0);

// One chunk of a RIFF file; lists ('RIFF', 'LIST') have a type and children.
struct RiffNode {
  std::string id;        // "avih", "LIST", "RIFF", ...
  std::string listType;  // "hdrl", "AVI ", ...; empty for a plain chunk
  uint64_t offset = 0;   // file offset of the payload (after the list type)
  uint32_t size = 0;     // the declared size
  std::vector<RiffNode> children;

  // The first node along `path`, whose steps are list types or chunk ids
  // ("hdrl/strl/strh"); nullptr when there is none.
  const RiffNode* Find(std::string_view path) const;
};

// The top-level chunks of `path` (a truncated file ends where the bytes do).
std::vector<RiffNode> ReadRiffTree(const std::string& path);

// What a reader going by the OpenDML index finds: the super index ('indx')
// in the first stream's header followed to each standard index it names,
// and each of their entries to the chunk it points at.
struct OpenDmlIndex {
  struct Frame {
    uint64_t dataAt = 0;  // file offset of the chunk's payload
    uint32_t size = 0;
    bool keyFrame = false;
  };
  std::vector<Frame> frames;            // in the index's order
  std::vector<uint32_t> framesPerPart;  // per entry of the super index
  // Every entry that does not lead where it should: a standard index that
  // is not an 'ix##' chunk of the stream or states other than the super
  // index's count, an entry that points at anything but a whole chunk of
  // its size with the stream's chunk id. Empty when there is none.
  std::vector<std::string> problems;
};
OpenDmlIndex ReadOpenDmlIndex(const std::string& path);

// `count` bytes at `offset` (fewer at the end of the file).
std::vector<uint8_t> ReadFileBytes(const std::string& path, uint64_t offset, size_t count);

// Little-endian values inside a byte buffer.
uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t at);
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace tlvr::testing
