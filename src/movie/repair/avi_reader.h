#pragma once

// Reads back what a movie of ours holds, also one cut off while it was being
// written (by a kill, a crash or a power cut): its stream header, its frame
// format and where each whole frame chunk lies, in order. Written for the
// files RiffMuxer makes (one video stream, RIFF 'AVI ' then 'AVIX'
// extensions); the indexes are not read, the movi lists are walked chunk by
// chunk, so a file whose indexes were never written reads too. A RIFF or movi
// list declaring size 0 (still being written) reaches to the end of the
// file; a chunk that goes past the end of the file, and all after it, are
// not counted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "movie/vfw/vfw.h"

namespace tlvr {

struct AviChunk {
  uint64_t dataAt = 0;  // file offset of the frame's bytes
  uint32_t size = 0;
};

// A chunk of the file's own data, beside its stream (AVIFileWriteData).
struct AviDataChunk {
  vfw::DWORD id = 0;
  std::vector<uint8_t> data;
};

struct AviMovie {
  vfw::AVISTREAMINFOA header{};  // strh as stored (szName empty)
  std::vector<uint8_t> format;   // strf: a BITMAPINFOHEADER and any codec data
  vfw::DWORD chunkId = 0;        // '00db' or '00dc'
  std::vector<AviChunk> frames;  // every whole frame chunk, in order
  // The whole chunks between the first RIFF's header list and its movi
  // list, but JUNK, in order.
  std::vector<AviDataChunk> data;
};

// The movie at `path`. nullopt, with the reason in `error` ("<path> is not
// an AVI movie of ours: ..."), when it cannot be read as one.
std::optional<AviMovie> ReadAviMovie(const std::string& path, std::string* error);

}  // namespace tlvr
