/*
 * Walks a RIFF file chunk by chunk and gathers the stream header, the format, the data chunks and
 * the place of each frame. ReadAviMovie opens and measures the file and hands it to a Reader,
 * whose Read goes from one RIFF to the next while ReadRiff passes lists and chunks to the methods
 * that take them in. They all fill movie_, which Read moves out at the end, so a Reader serves one
 * call. Frame bytes are not loaded, only their offsets and sizes are kept.
 */
#include "movie/repair/avi_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/os/file.h"
#include "platform/os/files.h"

namespace tlvr {

namespace {

using vfw::DWORD;
using vfw::MKFOURCC;

constexpr DWORD kRiff = MKFOURCC('R', 'I', 'F', 'F');
constexpr DWORD kList = MKFOURCC('L', 'I', 'S', 'T');
constexpr DWORD kAvi = MKFOURCC('A', 'V', 'I', ' ');
constexpr DWORD kAvix = MKFOURCC('A', 'V', 'I', 'X');
constexpr DWORD kHdrl = MKFOURCC('h', 'd', 'r', 'l');
constexpr DWORD kStrl = MKFOURCC('s', 't', 'r', 'l');
constexpr DWORD kMovi = MKFOURCC('m', 'o', 'v', 'i');
constexpr DWORD kStrh = MKFOURCC('s', 't', 'r', 'h');
constexpr DWORD kStrf = MKFOURCC('s', 't', 'r', 'f');
constexpr DWORD kJunk = MKFOURCC('J', 'U', 'N', 'K');
constexpr DWORD kUncompressed = MKFOURCC('0', '0', 'd', 'b');
constexpr DWORD kCompressed = MKFOURCC('0', '0', 'd', 'c');
// StreamHeader reads up to byte 55, the end of the last 16-bit edge of rcFrame, so a shorter strh
// is refused.
constexpr uint32_t kStrhBytes = 56;
// Sizes come from the file and could ask for up to 4 GB; this bounds what is allocated for a
// header or data chunk.
constexpr uint32_t kMostHeaderBytes = 1 << 20;

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A chunk's or list's id and size as stored at some offset.
struct ChunkHead {
  DWORD id = 0;
  uint32_t size = 0;
  DWORD listType = 0;  // for RIFF and LIST
};

class Reader {
 public:
  Reader(File file, uint64_t size, std::string path)
      : file_(std::move(file)), size_(size), path_(std::move(path)) {}

  std::optional<AviMovie> Read(std::string* error) {
    ChunkHead riff;
    if (!Head(0, riff) || riff.id != kRiff || riff.listType != kAvi) {
      return Fail(error, "it does not begin as one");
    }
    uint64_t at = 0;
    bool first = true;
    // Each RIFF in turn: 'AVI ' first, then 'AVIX' extensions.
    while (Head(at, riff) && riff.id == kRiff && riff.listType == (first ? kAvi : kAvix)) {
      // A list's size counts its 4-byte type, so the end is measured from at + 8 while the
      // contents begin at at + 12.
      const uint64_t end = EndOf(at, riff);
      if (!ReadRiff(at + 12, end, first, error)) return std::nullopt;
      if (first && movie_.format.empty()) return Fail(error, "its header has no frame format");
      first = false;
      // Chunks start at even offsets: a RIFF at 0 of size 1001 ends at 1009, and the next begins
      // at 1010. After an open or cut-off RIFF `end` is the file's end, so Head fails and the loop
      // stops.
      at = end + (end & 1);
    }
    // No frame chunk was met, so the format decides the id. ReadStreamList has made sure by now
    // that it holds a whole BITMAPINFOHEADER, which ChunkIdOf copies out.
    if (movie_.chunkId == 0) movie_.chunkId = ChunkIdOf(movie_.format);
    return std::move(movie_);
  }

 private:
  std::optional<AviMovie> Fail(std::string* error, const std::string& why) const {
    if (error) *error = path_ + " is not an AVI movie of ours: " + why;
    return std::nullopt;
  }

  // False when the head would pass the end of the file or cannot be read, which ends whichever
  // walk asked for it.
  bool Head(uint64_t at, ChunkHead& head) {
    uint8_t bytes[12];
    if (at + 8 > size_ || !file_.ReadAt(bytes, 8, at)) return false;
    head.id = U32(bytes);
    head.size = U32(bytes + 4);
    head.listType = 0;
    if (head.id == kRiff || head.id == kList) {
      if (at + 12 > size_ || !file_.ReadAt(bytes + 8, 4, at + 8)) return false;
      head.listType = U32(bytes + 8);
    }
    return true;
  }

  // Where a RIFF or list ends: its size, or the end of the file for one
  // still being written (size 0) or cut off.
  uint64_t EndOf(uint64_t at, const ChunkHead& head) const {
    if (head.size == 0) return size_;
    return std::min(size_, at + 8 + head.size);
  }

  bool ReadRiff(uint64_t at, uint64_t end, bool first, std::string* error) {
    ChunkHead head;
    bool framesSeen = false;
    while (at + 8 <= end && Head(at, head)) {
      // `at` is 64 bits wide, so adding a 32-bit size from the file does not wrap.
      const uint64_t next = at + 8 + head.size + (head.size & 1);
      if (head.id == kList && head.listType == kHdrl && first) {
        if (!ReadHeaderList(at + 12, std::min(next, end), error)) return false;
      } else if (head.id == kList && head.listType == kMovi) {
        ReadFrames(at + 12, EndOf(at, head));
        framesSeen = true;
      } else if (first && !framesSeen && head.id != kList && head.id != kJunk) {
        ReadData(at, head);
      }
      // With size 0, `next` would lie inside the list just read and its type would be taken for a
      // chunk's id.
      if (head.size == 0 && head.id == kList) break;  // the open movi list ends the file
      at = next;
    }
    return true;
  }

  bool ReadHeaderList(uint64_t at, uint64_t end, std::string* error) {
    ChunkHead head;
    while (at + 8 <= end && Head(at, head)) {
      const uint64_t next = at + 8 + head.size + (head.size & 1);
      // The first stream list settles the result; streams after it are not looked at.
      if (head.id == kList && head.listType == kStrl) return ReadStreamList(at + 12, next, error);
      at = next;
    }
    Fail(error, "its header has no stream");
    return false;
  }

  bool ReadStreamList(uint64_t at, uint64_t end, std::string* error) {
    ChunkHead head;
    while (at + 8 <= end && Head(at, head)) {
      // Checked before the buffer is made. Stopping here is an error only if no usable format was
      // found before it, which the check after the loop tells.
      if (head.size > kMostHeaderBytes || at + 8 + head.size > size_) break;
      std::vector<uint8_t> bytes(head.size);
      if (!file_.ReadAt(bytes.data(), bytes.size(), at + 8)) break;
      if (head.id == kStrh && !StreamHeader(bytes, error)) return false;
      if (head.id == kStrf) movie_.format = std::move(bytes);
      at += 8 + head.size + (head.size & 1);
    }
    if (movie_.format.size() < sizeof(vfw::BITMAPINFOHEADER)) {
      Fail(error, "its header has no frame format");
      return false;
    }
    return true;
  }

  bool StreamHeader(const std::vector<uint8_t>& s, std::string* error) {
    if (s.size() < kStrhBytes || U32(s.data()) != vfw::streamtypeVIDEO) {
      Fail(error, "its stream is not video");
      return false;
    }
    vfw::AVISTREAMINFOA& h = movie_.header;
    h.fccType = U32(&s[0]);
    h.fccHandler = U32(&s[4]);
    h.dwFlags = U32(&s[8]);
    h.wPriority = U16(&s[12]);
    h.wLanguage = U16(&s[14]);
    h.dwInitialFrames = U32(&s[16]);
    h.dwScale = U32(&s[20]);
    h.dwRate = U32(&s[24]);
    h.dwStart = U32(&s[28]);
    h.dwLength = U32(&s[32]);
    h.dwSuggestedBufferSize = U32(&s[36]);
    h.dwQuality = U32(&s[40]);
    h.dwSampleSize = U32(&s[44]);
    // The edges are signed 16-bit values: 0xFFFF must become -1, not 65535.
    h.rcFrame = {static_cast<int16_t>(U16(&s[48])), static_cast<int16_t>(U16(&s[50])),
                 static_cast<int16_t>(U16(&s[52])), static_cast<int16_t>(U16(&s[54]))};
    return true;
  }

  // A chunk of the file's own data at `at`, when it is whole.
  void ReadData(uint64_t at, const ChunkHead& head) {
    // A chunk that is too large or cut off is left out without failing the read.
    if (head.size > kMostHeaderBytes || at + 8 + head.size > size_) return;
    AviDataChunk chunk{head.id, std::vector<uint8_t>(head.size)};
    if (file_.ReadAt(chunk.data.data(), chunk.data.size(), at + 8)) {
      movie_.data.push_back(std::move(chunk));
    }
  }

  // Every whole frame chunk between `at` and `end`.
  void ReadFrames(uint64_t at, uint64_t end) {
    ChunkHead head;
    while (at + 8 <= end && Head(at, head)) {
      // A chunk at 1000 of size 500 needs bytes up to 1508; with `end` at 1400 it is dropped and
      // the walk stops.
      if (at + 8 + head.size > end) break;  // cut off here
      if (head.id == kUncompressed || head.id == kCompressed) {
        // The first frame chunk fixes the id for the whole movie, later RIFFs included; frame
        // chunks of the other kind are passed over.
        if (movie_.chunkId == 0) movie_.chunkId = head.id;
        if (head.id == movie_.chunkId) movie_.frames.push_back({at + 8, head.size});
      }
      at += 8 + head.size + (head.size & 1);
    }
  }

  static DWORD ChunkIdOf(const std::vector<uint8_t>& format) {
    vfw::BITMAPINFOHEADER info;
    std::memcpy(&info, format.data(), sizeof info);
    return info.biCompression == vfw::BI_RGB ? kUncompressed : kCompressed;
  }

  File file_;
  // Measured once at opening; all bounds rest on it, so bytes appended later are not seen.
  uint64_t size_;
  std::string path_;
  AviMovie movie_;
};

}  // namespace

std::optional<AviMovie> ReadAviMovie(const std::string& path, std::string* error) {
  File file = File::Open(path, File::Mode::kRead);
  uint64_t size = 0;
  bool regular = false;
  if (!file || !file.Size(size, regular) || !regular) {
    if (error) *error = "cannot read " + path + ": " + SystemErrorText(LastSystemError());
    return std::nullopt;
  }
  return Reader(std::move(file), size, path).Read(error);
}

}  // namespace tlvr
