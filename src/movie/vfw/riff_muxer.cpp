// RiffMuxer (riff_muxer.h): its steps from Create to WriteTrailer, the
// header, the frame chunks, the start and end of each RIFF, and the sizes,
// counts and rate filled in later. Its indexes are in riff_indexes.cpp, the
// recovery after a failed write in riff_recovery.cpp, and its writes to the
// file in riff_writes.cpp.

#include "movie/vfw/riff_muxer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "movie/vfw/error_detail.h"
#include "movie/vfw/riff_detail.h"

namespace tlvr::vfw {

namespace {

using riff_detail::Bytes;
using riff_detail::Fourcc;
using riff_detail::SystemFailure;

constexpr DWORD kAvifHasIndex = 0x10;
constexpr DWORD kAvifIsInterleaved = 0x100;
constexpr uint32_t kAvihBytes = 56;
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kDmlhBytes = 248;
constexpr uint32_t kIxHeaderBytes = 24;
constexpr uint32_t kIxEntryBytes = 8;
constexpr uint32_t kIdx1EntryBytes = 16;
constexpr uint64_t kMaxFrameBytes = 0x7FFFFFF0u;  // ix00 keeps bit 31 for the key-frame flag

// Size declared by the RIFF and the movi list still being written. Zero tells
// readers (ffmpeg among them) to read up to the end of the file, which is
// what a file cut off while being written needs; the real sizes replace it
// when the RIFF is completed. Zero rather than 0xFFFFFFFF: with a size past
// the end of the file ffmpeg also hands on a frame cut in two as a packet.
constexpr uint32_t kOpenSize = 0;

uint32_t Clamp32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

int16_t Clamp16(LONG v) {
  return static_cast<int16_t>(std::clamp<LONG>(v, std::numeric_limits<int16_t>::min(),
                                               std::numeric_limits<int16_t>::max()));
}

uint32_t MicroSecPerFrame(const AVISTREAMINFOA& header) {
  return header.dwRate == 0 ? 0 : Clamp32(uint64_t{1000000} * header.dwScale / header.dwRate);
}

LONG ReadLong(std::span<const uint8_t> bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return static_cast<LONG>(v);
}

// A BITMAPINFOHEADER for a stream whose format was never set, sized by the
// stream's frame rectangle.
std::vector<uint8_t> FormatFromFrameRect(const AVISTREAMINFOA& header) {
  Bytes b;
  b.U32(sizeof(BITMAPINFOHEADER));
  b.U32(static_cast<uint32_t>(header.rcFrame.right - header.rcFrame.left));
  b.U32(static_cast<uint32_t>(header.rcFrame.bottom - header.rcFrame.top));
  b.U16(1);  // biPlanes
  b.U16(0);  // biBitCount: unknown
  b.U32(header.fccHandler);
  b.Zeros(20);
  return std::move(b.Data());
}

}  // namespace

HRESULT RiffMuxer::Create(const std::string& path, std::unique_ptr<RiffMuxer>& muxer,
                          uint64_t riffLimit) {
  std::unique_ptr<MuxerFile> file = CreateMuxerFile(path);
  if (!file) {
    SetLastErrorDetail(SystemFailure("create", path));
    return AVIERR_FILEOPEN;
  }
  muxer.reset(new RiffMuxer(std::move(file), path, riffLimit));
  return S_OK;
}

RiffMuxer::RiffMuxer(std::unique_ptr<MuxerFile> file, std::string path, uint64_t riffLimit)
    : file_(std::move(file)), path_(std::move(path)), riffLimit_(riffLimit) {}

RiffMuxer::~RiffMuxer() {
  Release();
}

void RiffMuxer::Release() {
  // Dropped without its trailer when WriteTrailer did not run: the file is
  // incomplete anyway, so a close error adds nothing to report.
  file_.reset();
  riffEntries_.clear();
  riffEntries_.shrink_to_fit();
  superIndex_.clear();
}

// ---- header ---------------------------------------------------------------

std::vector<uint8_t> RiffMuxer::BuildHeader(std::span<const uint8_t> format) {
  Bytes b;
  const size_t riff = b.Open(Fourcc("RIFF"), Fourcc("AVI "));
  const size_t hdrl = b.Open(Fourcc("LIST"), Fourcc("hdrl"));
  AppendMainHeader(b, format);
  const size_t strl = b.Open(Fourcc("LIST"), Fourcc("strl"));
  AppendStreamHeader(b);
  const size_t strf = b.Open(Fourcc("strf"));
  b.Raw(format);
  b.Close(strf);
  const size_t nameLength = strnlen(header_.szName, sizeof(header_.szName));
  if (nameLength > 0) {
    const size_t strn = b.Open(Fourcc("strn"));
    b.Raw({reinterpret_cast<const uint8_t*>(header_.szName), nameLength});
    b.U8(0);
    b.Close(strn);
  }
  AppendSuperIndex(b);
  b.Close(strl);
  const size_t odml = b.Open(Fourcc("LIST"), Fourcc("odml"));
  b.Id(Fourcc("dmlh"));
  b.U32(kDmlhBytes);
  dmlhFramesAt_ = b.Size();
  b.U32(0);  // dwTotalFrames: every frame, filled in by the trailer
  b.Zeros(kDmlhBytes - 4);
  b.Close(odml);
  b.Close(hdrl);
  for (const HeaderChunk& chunk : headerChunks_) {
    const size_t data = b.Open(chunk.id);
    b.Raw(chunk.data);
    b.Close(data);
  }
  b.PatchU32(riff, kOpenSize);
  riffAt_ = 0;
  return std::move(b.Data());
}

void RiffMuxer::AppendMainHeader(Bytes& b, std::span<const uint8_t> format) {
  LONG width = header_.rcFrame.right - header_.rcFrame.left;
  LONG height = header_.rcFrame.bottom - header_.rcFrame.top;
  if (format.size() >= sizeof(BITMAPINFOHEADER)) {
    width = ReadLong(format, offsetof(BITMAPINFOHEADER, biWidth));
    height = std::abs(ReadLong(format, offsetof(BITMAPINFOHEADER, biHeight)));
  }
  b.Id(Fourcc("avih"));
  b.U32(kAvihBytes);
  avihMicroSecAt_ = b.Size();
  b.U32(MicroSecPerFrame(header_));
  avihMaxBytesPerSecAt_ = b.Size();
  b.U32(0);  // dwMaxBytesPerSec, filled in by the trailer
  b.U32(0);  // dwPaddingGranularity
  b.U32(kAvifHasIndex | kAvifIsInterleaved);
  avihTotalFramesAt_ = b.Size();
  b.U32(0);  // dwTotalFrames: frames of the first RIFF, filled in when it ends
  b.U32(0);  // dwInitialFrames
  b.U32(1);  // dwStreams
  avihBufferSizeAt_ = b.Size();
  b.U32(header_.dwSuggestedBufferSize);
  b.U32(static_cast<uint32_t>(width));
  b.U32(static_cast<uint32_t>(height));
  b.Zeros(16);  // dwReserved
}

void RiffMuxer::AppendStreamHeader(Bytes& b) {
  b.Id(Fourcc("strh"));
  b.U32(kStrhBytes);
  b.Id(header_.fccType);
  b.Id(header_.fccHandler);
  b.U32(header_.dwFlags);
  b.U16(header_.wPriority);
  b.U16(header_.wLanguage);
  b.U32(header_.dwInitialFrames);
  strhScaleAt_ = b.Size();
  b.U32(header_.dwScale);
  b.U32(header_.dwRate);
  b.U32(header_.dwStart);
  strhLengthAt_ = b.Size();
  b.U32(0);  // dwLength: every frame, filled in by the trailer
  b.U32(header_.dwSuggestedBufferSize);
  b.U32(header_.dwQuality);
  b.U32(header_.dwSampleSize);
  // rcFrame, as 16-bit values in the file
  b.U16(static_cast<uint16_t>(Clamp16(header_.rcFrame.left)));
  b.U16(static_cast<uint16_t>(Clamp16(header_.rcFrame.top)));
  b.U16(static_cast<uint16_t>(Clamp16(header_.rcFrame.right)));
  b.U16(static_cast<uint16_t>(Clamp16(header_.rcFrame.bottom)));
}

HRESULT RiffMuxer::AddHeaderChunk(DWORD id, std::span<const uint8_t> data) {
  if (headerWritten_) return AVIERR_UNSUPPORTED;
  constexpr size_t kMostChunkBytes = size_t{1} << 20;
  if (id == Fourcc("RIFF") || id == Fourcc("LIST") || data.size() > kMostChunkBytes) {
    return AVIERR_BADPARAM;
  }
  headerChunks_.push_back({id, {data.begin(), data.end()}});
  return S_OK;
}

HRESULT RiffMuxer::WriteHeader(std::span<const uint8_t> format, DWORD chunkId) {
  if (headerWritten_) return AVIERR_UNSUPPORTED;
  if (failed_) {
    SetLastErrorDetail(failure_);
    return AVIERR_FILEWRITE;
  }
  chunkId_ = chunkId;
  indexId_ = MKFOURCC('i', 'x', static_cast<char>(chunkId & 0xFF),
                      static_cast<char>((chunkId >> 8) & 0xFF));
  const std::vector<uint8_t> header = BuildHeader(format);
  if (!Append(header)) return AVIERR_FILEWRITE;
  headerWritten_ = true;
  if (HRESULT hr = StartRiff(true); FAILED(hr)) return hr;
  // Not on the disk yet, but what a failed sync takes the file back to: the
  // header, claiming no frame.
  durable_ = Point();
  return S_OK;
}

// ---- frames ---------------------------------------------------------------

HRESULT RiffMuxer::StartRiff(bool first) {
  Bytes b;
  const uint64_t riffAt = first ? 0 : end_;
  if (!first) {
    b.Id(Fourcc("RIFF"));
    b.U32(kOpenSize);
    b.Id(Fourcc("AVIX"));
  }
  const uint64_t moviAt = end_ + b.Size();
  b.Id(Fourcc("LIST"));
  b.U32(kOpenSize);
  b.Id(Fourcc("movi"));
  if (!Append(b.Data())) return AVIERR_FILEWRITE;
  riffAt_ = riffAt;
  moviAt_ = moviAt;
  firstRiff_ = first;
  riffOpen_ = true;
  if (first) framesAt_ = moviAt_ + 12;
  riffEntries_.clear();
  riffParts_.clear();
  riffIndexed_ = 0;
  return S_OK;
}

HRESULT RiffMuxer::NextRiff() {
  // The header has room for a fixed number of RIFFs; refuse rather than
  // write frames no index could reach.
  if (superIndex_.size() + (riffOpen_ ? 1 : 0) >= kSuperIndexEntries) {
    SetLastErrorDetail("cannot write " + path_ + ": the movie fills all " +
                       std::to_string(kSuperIndexEntries) + " parts its index can hold");
    return AVIERR_FILEWRITE;
  }
  if (riffOpen_) {
    if (HRESULT hr = EndRiff(); FAILED(hr)) return hr;
  }
  return StartRiff(false);
}

bool RiffMuxer::RiffWouldOverflow(uint64_t chunkBytes) const {
  const uint64_t entries = riffEntries_.size() + 1;
  uint64_t bytes = end_ - riffAt_ + chunkBytes + 8 + kIxHeaderBytes + entries * kIxEntryBytes;
  if (firstRiff_) bytes += 8 + entries * kIdx1EntryBytes;
  return bytes > riffLimit_;
}

HRESULT RiffMuxer::WriteFrame(std::span<const uint8_t> data, bool keyFrame) {
  if (failed_) {
    SetLastErrorDetail(failure_);
    return AVIERR_FILEWRITE;
  }
  if (!headerWritten_) return AVIERR_BADFORMAT;
  if (data.size() > kMaxFrameBytes) {
    SetLastErrorDetail("cannot write a frame of " + std::to_string(data.size()) + " bytes to " +
                       path_ + ": larger than an AVI chunk can hold");
    return AVIERR_BADPARAM;
  }
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint64_t chunkBytes = 8 + uint64_t{size} + (size & 1);

  // A flush may have ended the last RIFF already.
  if (!riffOpen_ || (!riffEntries_.empty() && RiffWouldOverflow(chunkBytes))) {
    if (HRESULT hr = NextRiff(); FAILED(hr)) return hr;
  }

  Bytes chunkHeader;
  chunkHeader.Id(chunkId_);
  chunkHeader.U32(size);
  static constexpr uint8_t kPad[1] = {0};
  const uint64_t chunkPos = end_;
  if (!Append(chunkHeader.Data(), data, std::span(kPad, size & 1))) return AVIERR_FILEWRITE;

  riffEntries_.push_back({chunkPos, size, keyFrame});
  lastFrameDataAt_ = chunkPos + 8;
  ++totalFrames_;
  largestChunk_ = std::max(largestChunk_, size);
  return S_OK;
}

// ---- completing a RIFF and the file -----------------------------------------

// The frames reach the disk before the indexes that point at them, and
// those before the header's entry that points at them: a power cut at any
// moment leaves no index pointing at bytes that are not on the disk. Two
// syncs a RIFF, one per GiB written.
HRESULT RiffMuxer::EndRiff() {
  if (!SyncFile()) return AVIERR_FILEWRITE;
  const uint64_t indexesAt = end_;
  if (!UnpointFlushIndexes() || !CompleteRiff()) {
    // The RIFF is still open: the trailer writes its indexes again, in
    // their place, and what part of them reached the file goes.
    end_ = indexesAt;
    return AVIERR_FILEWRITE;
  }
  if (!SyncFile()) return AVIERR_FILEWRITE;
  return PointAtRiffIndex();
}

bool RiffMuxer::CompleteRiff() {
  SuperIndexEntry index;
  if (!AppendStandardIndex(0, index)) return false;
  if (!PatchU32(moviAt_ + 4, Clamp32(end_ - moviAt_ - 8))) return false;
  if (firstRiff_) {
    if (FAILED(WriteLegacyIndex())) return false;
    framesInFirstRiff_ = static_cast<uint32_t>(riffEntries_.size());
    if (!PatchU32(avihTotalFramesAt_, framesInFirstRiff_)) return false;
  }
  if (!PatchU32(riffAt_ + 4, Clamp32(end_ - riffAt_ - 8))) return false;
  superIndex_.push_back(index);
  // Its entries stay until the next RIFF starts: a failed sync may take the
  // file back to a moment when they were being written.
  riffOpen_ = false;
  return true;
}

HRESULT RiffMuxer::PatchCounts(const char* action) {
  const uint64_t chunkBytes = uint64_t{largestChunk_} + 8;
  const uint64_t perSecond =
      header_.dwScale == 0 ? 0 : chunkBytes * header_.dwRate / header_.dwScale;
  const uint32_t bufferSize = std::max<uint32_t>(header_.dwSuggestedBufferSize, largestChunk_);
  const bool ok = PatchU32(strhLengthAt_, totalFrames_, action) &&
                  PatchU32(dmlhFramesAt_, totalFrames_, action) &&
                  PatchU32(avihMaxBytesPerSecAt_, Clamp32(perSecond), action) &&
                  PatchU32(avihBufferSizeAt_, bufferSize, action) && PatchRate(action);
  return ok ? S_OK : AVIERR_FILEWRITE;
}

// Written again with the counts, so that the completed file states the last
// rate set even when rewriting it at SetRate failed.
bool RiffMuxer::PatchRate(const char* action) {
  return PatchU32(strhScaleAt_, header_.dwScale, action) &&
         PatchU32(strhScaleAt_ + 4, header_.dwRate, action) &&
         PatchU32(avihMicroSecAt_, MicroSecPerFrame(header_), action);
}

HRESULT RiffMuxer::WriteTrailer() {
  if (!file_) {
    SetLastErrorDetail("cannot complete " + path_ + ": it was closed already");
    return AVIERR_FILEWRITE;
  }
  HRESULT hr = RecoverFromFailure();
  if (SUCCEEDED(hr) && !headerWritten_) {
    hr = WriteHeader(FormatFromFrameRect(header_), MKFOURCC('0', '0', 'd', 'c'));
  } else if (SUCCEEDED(hr) && moviAt_ == 0) {
    hr = StartRiff(true);  // the header's movi list did not fit
  }
  if (SUCCEEDED(hr)) hr = riffOpen_ ? EndRiff() : PatchSuperIndex();
  if (SUCCEEDED(hr)) hr = PatchCounts("write");
  // Completed is durable too, under its name in its folder: whoever deletes
  // what the movie now holds may do so once this returns.
  if (SUCCEEDED(hr) && !(SyncFile() && (folderSynced_ || SyncFolder()))) hr = AVIERR_FILEWRITE;
  // When the disk could not take the indexes either, cut away the part of
  // them that reached the file: what is left ends in whole chunks, like a
  // file cut off while being written, in which readers find every whole
  // frame. The failure and its cause are kept already, whether or not the
  // cut works.
  if (FAILED(hr)) CutBackToWholeChunks();
  // The close is checked as well: a network file system may report a write
  // that failed only there.
  if (!file_->Close() && SUCCEEDED(hr)) {
    Fail(SystemFailure("close", path_));
    hr = AVIERR_FILEWRITE;
  }
  // Completed, but without the frames a failed sync may have lost: that is
  // a failure too, so that nobody deletes what they were made of.
  if (SUCCEEDED(hr) && syncLost_) {
    failure_ = LostSyncFailure();
    hr = AVIERR_FILEWRITE;
  }
  // The trailer's own cause, also when the cut or the close above changed
  // the thread's detail after it.
  if (FAILED(hr)) SetLastErrorDetail(failure_);
  Release();
  return hr;
}

// ---- while frames are written --------------------------------------------------

HRESULT RiffMuxer::Flush() {
  if (HRESULT hr = CheckWritable("flush"); FAILED(hr)) return hr;
  if (!headerWritten_) return S_OK;
  // The frames and their ix00 reach the disk before the super index points
  // at it, and that before the header counts them; the first time, the
  // file's own entry in its folder too. In a file cut off in between, the
  // index reaches all that the header counts.
  const size_t parts = riffParts_.size();
  if (HRESULT hr = IndexFlushedFrames(); FAILED(hr)) return hr;
  const bool newPart = riffParts_.size() > parts;
  const bool ok = SyncFile() && PatchOpenRiff("flush") &&
                  (!newPart || SUCCEEDED(PatchSuperIndex(SuperIndexInUse() - 1, 0, "flush"))) &&
                  SUCCEEDED(PatchCounts("flush")) && SyncFile() && (folderSynced_ || SyncFolder());
  return ok ? S_OK : AVIERR_FILEWRITE;
}

// Until the first flush the sizes stay kOpenSize, which a reader takes as
// "up to the end of the file"; EndRiff writes the final ones.
bool RiffMuxer::PatchOpenRiff(const char* action) {
  if (!riffOpen_) return true;  // ended by this flush
  return PatchU32(riffAt_ + 4, Clamp32(end_ - riffAt_ - 8), action) &&
         PatchU32(moviAt_ + 4, Clamp32(end_ - moviAt_ - 8), action) &&
         (!firstRiff_ ||
          PatchU32(avihTotalFramesAt_, static_cast<uint32_t>(riffEntries_.size()), action));
}

HRESULT RiffMuxer::SetRate(DWORD rate, DWORD scale) {
  if (rate == 0 || scale == 0) {
    SetLastErrorDetail("cannot set a frame rate of " + std::to_string(rate) + "/" +
                       std::to_string(scale) + " for " + path_);
    return AVIERR_BADPARAM;
  }
  header_.dwRate = rate;
  header_.dwScale = scale;
  if (!headerWritten_) return S_OK;
  if (HRESULT hr = CheckOpen("write"); FAILED(hr)) return hr;
  // After a failure the trailer writes it, with the counts of the frames
  // the file keeps.
  if (failed_) return S_OK;
  return PatchRate("write") ? S_OK : AVIERR_FILEWRITE;
}

HRESULT RiffMuxer::Overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!headerWritten_ || offset < framesAt_ || offset > end_ || bytes.size() > end_ - offset) {
    SetLastErrorDetail("cannot overwrite " + std::to_string(bytes.size()) + " bytes at " +
                       std::to_string(offset) + " in " + path_ + ": not within its frames");
    return AVIERR_BADPARAM;
  }
  // Also after a failure: in place, within bytes the file holds, so that
  // the frames the trailer keeps state the rate it writes.
  if (HRESULT hr = CheckOpen("write"); FAILED(hr)) return hr;
  return PatchBytes(offset, bytes) ? S_OK : AVIERR_FILEWRITE;
}

}  // namespace tlvr::vfw
