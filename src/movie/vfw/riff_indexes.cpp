// RiffMuxer's indexes (riff_muxer.h): the OpenDML standard index (ix00)
// that ends each RIFF's movi list and the one a flush appends for the
// frames since the last, the super index in the header that points at
// them, idx1 (the legacy index of the first RIFF), and the order in which
// the super index moves from a RIFF's flushes' ix00 to its own.

#include "movie/vfw/riff_muxer.h"

#include <string>

#include "movie/vfw/error_detail.h"
#include "movie/vfw/riff_detail.h"

namespace tlvr::vfw {

namespace {

using riff_detail::Bytes;
using riff_detail::Fourcc;

constexpr uint8_t kIndexOfIndexes = 0x00;
constexpr uint8_t kIndexOfChunks = 0x01;
constexpr uint32_t kNotKeyFrame = 0x80000000u;  // ix00 entry size flag
constexpr uint32_t kIndxEntryBytes = 16;

}  // namespace

// Room for kSuperIndexEntries entries; they are filled in as each RIFF is
// completed.
void RiffMuxer::AppendSuperIndex(Bytes& b) {
  indxAt_ = b.Size();
  const size_t indx = b.Open(Fourcc("indx"));
  b.U16(4);  // wLongsPerEntry
  b.U8(0);   // bIndexSubType
  b.U8(kIndexOfIndexes);
  b.U32(0);  // nEntriesInUse
  b.Id(chunkId_);
  b.Zeros(12);  // dwReserved
  b.Zeros(size_t{kIndxEntryBytes} * kSuperIndexEntries);
  b.Close(indx);
}

bool RiffMuxer::AppendStandardIndex(size_t from, SuperIndexEntry& entry, const char* action) {
  const uint64_t base = moviAt_ + 8;  // the 'movi' list type
  const auto frames = static_cast<uint32_t>(riffEntries_.size() - from);
  Bytes b;
  const size_t ix = b.Open(indexId_);
  b.U16(2);  // wLongsPerEntry
  b.U8(0);   // bIndexSubType
  b.U8(kIndexOfChunks);
  b.U32(frames);  // nEntriesInUse
  b.Id(chunkId_);
  b.U64(base);  // qwBaseOffset
  b.U32(0);     // dwReserved
  for (size_t i = from; i < riffEntries_.size(); ++i) {
    const IndexEntry& e = riffEntries_[i];
    b.U32(static_cast<uint32_t>(e.chunkPos + 8 - base));  // the frame's bytes
    b.U32(e.size | (e.keyFrame ? 0 : kNotKeyFrame));
  }
  b.Close(ix);
  const uint64_t at = end_;
  if (!Append(b.Data(), {}, {}, action)) return false;
  entry = {at, static_cast<uint32_t>(b.Size()), frames};
  return true;
}

HRESULT RiffMuxer::WriteLegacyIndex() {
  const uint64_t base = moviAt_ + 8;  // offsets count from the 'movi' list type
  Bytes b;
  const size_t idx1 = b.Open(Fourcc("idx1"));
  for (const IndexEntry& e : riffEntries_) {
    b.Id(chunkId_);
    b.U32(e.keyFrame ? AVIIF_KEYFRAME : 0);
    b.U32(static_cast<uint32_t>(e.chunkPos - base));
    b.U32(e.size);
  }
  b.Close(idx1);
  return Append(b.Data()) ? S_OK : AVIERR_FILEWRITE;
}

size_t RiffMuxer::SuperIndexInUse() const {
  return superIndex_.size() + (riffOpen_ ? riffParts_.size() : 0);
}

const RiffMuxer::SuperIndexEntry& RiffMuxer::SuperIndexAt(size_t i) const {
  return i < superIndex_.size() ? superIndex_[i] : riffParts_[i - superIndex_.size()];
}

HRESULT RiffMuxer::PatchSuperIndex(size_t from, size_t unused, const char* action) {
  const size_t inUse = SuperIndexInUse();
  if (from < inUse) {
    Bytes b;
    for (size_t i = from; i < inUse; ++i) {
      const SuperIndexEntry& e = SuperIndexAt(i);
      b.U64(e.offset);
      b.U32(e.size);
      b.U32(e.frames);  // dwDuration, in frames
    }
    b.Zeros(size_t{kIndxEntryBytes} * unused);
    // After the id, size, the index's own fields (12 bytes) and dwReserved.
    if (!PatchBytes(indxAt_ + 8 + 24 + uint64_t{kIndxEntryBytes} * from, b.Data(), action)) {
      return AVIERR_FILEWRITE;
    }
  }
  // nEntriesInUse, after wLongsPerEntry and the two type bytes
  return PatchU32(indxAt_ + 8 + 4, static_cast<uint32_t>(inUse), action) ? S_OK : AVIERR_FILEWRITE;
}

// The RIFF's own ix00 takes the place of its flushes' in the super index.
// Written over them while they are counted, it would leave the frames of
// all but the first twice in the index of a file cut off (or, after a
// power cut, of one whose pages reached the disk in another order): so the
// super index stops counting them first, and the header before it, both
// before the sync that precedes the new entry.
bool RiffMuxer::UnpointFlushIndexes() {
  if (riffParts_.empty()) return true;
  const auto before = static_cast<uint32_t>(totalFrames_ - riffEntries_.size());
  return PatchU32(strhLengthAt_, before) && PatchU32(dmlhFramesAt_, before) &&
         PatchU32(indxAt_ + 8 + 4, static_cast<uint32_t>(superIndex_.size()));
}

HRESULT RiffMuxer::PointAtRiffIndex() {
  // The entries of its flushes but the first, which it took the place of,
  // are cleared: a later flush's entry that did not reach the disk with its
  // count, after a power cut, then reads as no index rather than as theirs
  // (frames counted twice).
  const size_t unused = riffParts_.empty() ? 0 : riffParts_.size() - 1;
  if (HRESULT hr = PatchSuperIndex(superIndex_.size() - 1, unused); FAILED(hr)) return hr;
  // Counted again once the index reaches them; every frame so far is in a
  // RIFF that ended, on the disk.
  if (riffParts_.empty()) return S_OK;
  return PatchU32(strhLengthAt_, totalFrames_) && PatchU32(dmlhFramesAt_, totalFrames_)
             ? S_OK
             : AVIERR_FILEWRITE;
}

HRESULT RiffMuxer::IndexFlushedFrames() {
  if (!riffOpen_ || riffIndexed_ == riffEntries_.size()) return S_OK;
  if (SuperIndexInUse() + 1 > kSuperIndexEntries) {
    // No room for another entry: the RIFF ends, its own ix00 taking the
    // place of its flushes', unless it is the last the header has room for.
    if (superIndex_.size() + 1 >= kSuperIndexEntries) {
      SetLastErrorDetail("cannot flush " + path_ + ": the movie fills all " +
                         std::to_string(kSuperIndexEntries) + " parts its index can hold");
      return AVIERR_FILEWRITE;
    }
    return EndRiff();
  }
  SuperIndexEntry part;
  if (!AppendStandardIndex(riffIndexed_, part, "flush")) return AVIERR_FILEWRITE;
  riffParts_.push_back(part);
  riffIndexed_ = riffEntries_.size();
  return S_OK;
}

}  // namespace tlvr::vfw
