#pragma once

// The RIFF AVI muxer beneath our AVIFile layer: one video stream, written as
// RIFF 'AVI ' and, once that would pass 1 GiB, continued in RIFF 'AVIX'
// extensions (OpenDML, AVI 2.0).
//
// Layout of a finished file:
//   RIFF 'AVI ' {
//     LIST 'hdrl' { avih, LIST 'strl' { strh, strf, strn, indx }, LIST 'odml' { dmlh } }
//     chunks of the file's own data, if any (AddHeaderChunk)
//     LIST 'movi' { 00db|00dc chunk per frame ..., ix00 }
//     idx1                               (frames of this first RIFF only)
//   }
//   RIFF 'AVIX' { LIST 'movi' { frames ..., ix00 } }    (as many as needed)
// The 'indx' super index in the header points at every RIFF's last ix00;
// 'dmlh' and strh's dwLength hold the total frame count; avih's
// dwTotalFrames counts the frames of the first RIFF. A movie flushed while
// it was written also has, in its movi lists, an ix00 after the frames of
// each flush (see Flush), which no index points at any more.
//
// Frames go to the file as they come; only index entries are kept in memory
// (those of the RIFF being written, 8 to 16 bytes per frame). Each RIFF is
// completed (sizes, ix00, idx1, super-index entry) as soon as the next one
// starts, its frames synced to the disk before its indexes are written and
// those before the super index points at them, and the RIFF being written declares sizes that a
// reader takes as "up to the end of the file", so a file cut off while it was being written still
// reads up to its last whole frame. Flush makes the frames so far durable and fills in those sizes
// and the counts up to them, and indexes them, for readers that trust the header or the index of
// a file cut off after it.
//
// What a file cut off at any moment holds, for a reader going by the
// header or by the OpenDML index: every index entry leads to a whole frame
// on the disk, and the header counts no frame that the index does not
// reach. After a flush, both reach every frame so far. When a RIFF that
// was flushed ends, the super index stops pointing at its flushes' ix00
// before it points at the RIFF's own: for those few milliseconds (a sync),
// a file cut off reaches, and counts, only the frames of the RIFFs before
// (a reader going chunk by chunk still finds all). A power cut may also leave, of a flush's last
// writes, its counts on the disk without its super-index entry: these
// frames are on the disk too, found chunk by chunk.
//
// Steps: Create, SetStreamHeader and AddHeaderChunk, WriteHeader (once), WriteFrame per frame
// (with Flush, SetRate and Overwrite between frames as needed),
// WriteTrailer; the destructor releases the file (a muxer destroyed without
// WriteTrailer leaves the file as a cut-off one).
//
// Every failure of the file itself also leaves its cause, in words, through
// SetLastErrorDetail (error_detail.h): "cannot create|write|flush|truncate|
// close <path>: <system error text>".
//
// Thread safety: none; one muxer is used from one thread at a time.
//
// The code, one file a job: riff_muxer.cpp the steps, the header, the
// frames, each RIFF's start and end, and the sizes and counts filled in
// later; riff_indexes.cpp every index (each RIFF's ix00, a flush's ix00,
// the super index, idx1); riff_recovery.cpp the file cut back, after a
// failed write, to what the trailer can complete; riff_writes.cpp the
// appends, patches and syncs, and the failure each leaves. riff_detail.h
// holds what they share.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "movie/vfw/muxer_file.h"
#include "movie/vfw/vfw.h"

namespace tlvr::vfw {

namespace riff_detail {
class Bytes;
}

class RiffMuxer {
 public:
  // The most one RIFF may hold before the file continues in a new one.
  static constexpr uint64_t kMaxRiffBytes = uint64_t{1} << 30;
  // Room reserved in the header's super index: one entry of 16 bytes per
  // RIFF, so 64 KiB in every movie's header for up to 4 TiB of frames
  // (about 5 hours uncompressed at 1920x1080, 30 frames a second; days with
  // Xvid). A movie that reaches it refuses further frames with a reason.
  // Readers find the entries in use, whatever the room around them.
  static constexpr uint32_t kSuperIndexEntries = 4096;

  // Creates (or truncates) the file at `path` (CreateMuxerFile).
  // AVIERR_FILEOPEN, with a detail, when it cannot be created. `riffLimit` lets tests reach OpenDML
  // with small files.
  static HRESULT Create(const std::string& path, std::unique_ptr<RiffMuxer>& muxer,
                        uint64_t riffLimit = kMaxRiffBytes);
  ~RiffMuxer();
  RiffMuxer(const RiffMuxer&) = delete;
  RiffMuxer& operator=(const RiffMuxer&) = delete;

  // The stream header as the caller gave it; stored in strh as it stands
  // (dwLength is filled in by WriteTrailer) and szName in strn.
  void SetStreamHeader(const AVISTREAMINFOA& header) { header_ = header; }

  // Data of the file's own, beside its stream (AVIFileWriteData): written
  // by WriteHeader as a chunk `id` after the header list, where readers
  // that do not know it pass it by. Before WriteHeader only:
  // AVIERR_UNSUPPORTED after it; AVIERR_BADPARAM for a list's id or more
  // than a header's room (1 MiB).
  HRESULT AddHeaderChunk(DWORD id, std::span<const uint8_t> data);

  // Writes the headers with `format` (a BITMAPINFOHEADER, possibly followed by
  // codec data) as strf and opens the first 'movi' list. `chunkId` names the
  // frame chunks ('00db' uncompressed, '00dc' compressed). Once only.
  HRESULT WriteHeader(std::span<const uint8_t> format, DWORD chunkId);
  bool HeaderWritten() const { return headerWritten_; }

  // Appends one frame chunk (padded to an even size). AVIERR_FILEWRITE when
  // the file could not take it (disk full, I/O error, size limit); after that
  // every frame and flush fails, each leaving the first failure's detail
  // again, and the trailer cuts the file back to its last whole frame. The
  // rate can still be set (SetRate, Overwrite) for the frames it keeps.
  HRESULT WriteFrame(std::span<const uint8_t> data, bool keyFrame);

  // Completes the file: ix00 and idx1, every size and count; writes the
  // headers first (with an empty format) when WriteHeader never ran. Then
  // syncs it, and its entry in its folder unless a flush did already, and
  // closes it, whose close is checked too (a network file system may report
  // a failed write only there). S_OK when the file was completed around
  // every frame WriteFrame took, also after a frame it refused (that
  // failure was reported then). AVIERR_FILEWRITE, with a detail, when the
  // file could not be completed; what reached the file is then cut back to
  // whole chunks where possible, so that readers still find those frames.
  //
  // A failed sync is final: the system may report a lost write once only,
  // so a later sync succeeding says nothing of what was written before it.
  // After one, the file is first cut back to what the last good sync left
  // (the header and no frame when there was none), and completed around the
  // frames it held; the result is then AVIERR_FILEWRITE, with the failed
  // sync's detail and how many frames the movie kept, even when completing
  // worked. Once only: a second call fails at once.
  HRESULT WriteTrailer();

  // Makes every frame written so far durable, and the file readable up to
  // them by readers that trust its header or its OpenDML index, were it cut
  // off right after: appends an ix00 for the frames since the last flush
  // (in the movi list, after them) and syncs it with the frames; then fills
  // in, in place, the sizes of the RIFF being written and of its movi list
  // up to the end of the file, the super index's entry for that ix00, the
  // frame counts (avih while in the first RIFF, strh, dmlh) and avih's rate
  // and buffer figures; then syncs again, so that the header never claims
  // frames that are not on the disk. Frames then go on after them, and
  // WriteTrailer completes the file as usual: the super index then points
  // at each RIFF's own ix00 instead. When the super index has no room left
  // for another entry, the RIFF being written ends here, and its own ix00
  // takes in these frames. S_OK, doing nothing, before WriteHeader.
  // AVIERR_FILEWRITE, with the detail "cannot flush <path>: <system error>",
  // when syncing or filling in failed: the muxer has then failed as after a
  // failed write, and a failed sync is final (WriteTrailer). Also
  // AVIERR_FILEWRITE, with "cannot flush <path>: the movie fills all N
  // parts its index can hold", when the last RIFF the super index has room
  // for could not take another entry; the muxer has not failed then.
  HRESULT Flush();

  // The stream's rate, rate / scale frames per second, for a rate known only
  // once frames were written. Before WriteHeader, the header is written
  // with it; afterwards strh's dwRate and dwScale and avih's
  // dwMicroSecPerFrame are rewritten in place, or after a failure by the
  // trailer, which completes the file at the rate set last either way. The
  // trailer's dwMaxBytesPerSec follows it. AVIERR_BADPARAM when either is 0.
  HRESULT SetRate(DWORD rate, DWORD scale);

  // Rewrites `bytes` at `offset`, which must lie within the frames written
  // so far (a codec's rate inside a stored frame, say), also after a
  // failure. AVIERR_BADPARAM outside them.
  HRESULT Overwrite(uint64_t offset, std::span<const uint8_t> bytes);

  // The file offset of the data of the frame WriteFrame took last; 0 before
  // the first.
  uint64_t LastFrameDataAt() const { return lastFrameDataAt_; }

  uint32_t FramesWritten() const { return totalFrames_; }

 private:
  struct IndexEntry {
    uint64_t chunkPos;  // file offset of the chunk's id
    uint32_t size;      // payload bytes
    bool keyFrame;
  };
  struct SuperIndexEntry {
    uint64_t offset = 0;  // file offset of the ix00 chunk's id
    uint32_t size = 0;    // ix00 chunk bytes, header included
    uint32_t frames = 0;
  };
  // The state at a sync: what the disk holds for certain. Before
  // the first, the header with no frame.
  struct DurablePoint {
    uint64_t end = 0;
    uint64_t riffAt = 0;
    uint64_t moviAt = 0;
    bool firstRiff = true;
    bool riffOpen = true;
    size_t riffFrames = 0;   // of the RIFF then being written
    size_t riffIndexed = 0;  // of those, the frames in its flushes' ix00
    size_t riffParts = 0;    // its flushes' ix00
    size_t parts = 0;        // super index entries of RIFFs that ended
    uint32_t totalFrames = 0;
    uint32_t framesInFirstRiff = 0;
  };

  // ---- header, frames, RIFFs, trailer: riff_muxer.cpp -----------------------
  RiffMuxer(std::unique_ptr<MuxerFile> file, std::string path, uint64_t riffLimit);
  std::vector<uint8_t> BuildHeader(std::span<const uint8_t> format);
  void AppendMainHeader(riff_detail::Bytes& b, std::span<const uint8_t> format);
  void AppendStreamHeader(riff_detail::Bytes& b);
  // Opens the next RIFF (the first: its movi list after the header). The
  // muxer's state changes only once the file took it: after a failed write
  // the RIFF before is still the last.
  HRESULT StartRiff(bool first);
  // Ends the RIFF being written, if any, and starts the next one; refused,
  // with a reason, when the super index has no room left for it.
  HRESULT NextRiff();
  HRESULT EndRiff();
  // EndRiff's writes between its two syncs: the RIFF's indexes and sizes.
  // The RIFF counts as ended, its entry in superIndex_, only once all are
  // written.
  bool CompleteRiff();
  bool RiffWouldOverflow(uint64_t chunkBytes) const;
  // The counts, rate and buffer figures of the headers; `action` names the
  // step in a failure's detail.
  HRESULT PatchCounts(const char* action);
  bool PatchRate(const char* action);
  // Sizes of the RIFF being written, of its movi list, and avih's frame
  // count while in the first RIFF, up to the end of the file.
  bool PatchOpenRiff(const char* action);
  void Release();

  // ---- indexes: riff_indexes.cpp --------------------------------------------
  void AppendSuperIndex(riff_detail::Bytes& b);
  // Before the RIFF's own ix00: the header counts, and the super index
  // points at, only the RIFFs before.
  bool UnpointFlushIndexes();
  // After the RIFF's own ix00 is on the disk: the super index points at it,
  // and the header counts its frames.
  HRESULT PointAtRiffIndex();
  // At a flush: an ix00 for the frames of the RIFF being written that none
  // indexes yet, or the RIFF's end when the super index is full.
  HRESULT IndexFlushedFrames();
  // Appends an ix00 for the RIFF's frames from `from` on; `entry` then
  // says where it is.
  bool AppendStandardIndex(size_t from, SuperIndexEntry& entry, const char* action = "write");
  HRESULT WriteLegacyIndex();
  // The super index's entries from `from` on and `unused` empty ones after
  // them, then how many are in use, so that a file cut off between the two
  // counts no entry not written yet.
  HRESULT PatchSuperIndex(size_t from = 0, size_t unused = 0, const char* action = "write");
  // Entries in use: one per RIFF that ended, then the flushes' ix00 of the
  // one being written.
  size_t SuperIndexInUse() const;
  const SuperIndexEntry& SuperIndexAt(size_t i) const;

  // ---- after a failed write: riff_recovery.cpp ------------------------------
  // What the file holds now, as a point to come back to.
  DurablePoint Point() const;
  // Before the trailer: the file as it can be completed after a failure.
  HRESULT RecoverFromFailure();
  // An AVIX whose first frame did not fit goes, and the movie ends with
  // the RIFF before. True on success; the last system error says why not.
  bool DropEmptyRiff();
  // Cuts the file back to what the last good sync left and takes up the
  // state of that moment. True on success; the last system error says why
  // not.
  bool BackToLastGoodSync();
  // Drops whatever lies past the last whole chunk (end_). True on success;
  // the last system error says why not.
  bool CutBackToWholeChunks();
  // The trailer's detail after a failed sync.
  std::string LostSyncFailure() const;

  // ---- writes to the file: riff_writes.cpp ----------------------------------
  // Appends at the end of the file; false (and the muxer failed, `action`
  // naming the step in its detail) on error.
  bool Append(std::span<const uint8_t> a, std::span<const uint8_t> b = {},
              std::span<const uint8_t> c = {}, const char* action = "write");
  bool PatchU32(uint64_t offset, uint32_t value, const char* action = "write");
  bool PatchBytes(uint64_t offset, std::span<const uint8_t> bytes, const char* action = "write");
  bool SyncFolder();
  // Syncs the file; a good sync marks what the file holds as durable, a
  // failed one makes the muxer fail with its cause, for good.
  bool SyncFile();
  // S_OK while the file can take writes; otherwise AVIERR_FILEWRITE with the
  // reason as the thread's detail.
  HRESULT CheckWritable(const char* action) const;
  // S_OK while the file is open, also after a failure.
  HRESULT CheckOpen(const char* action) const;
  // Marks the muxer failed and keeps `detail` as the cause, also for the
  // calling thread.
  void Fail(std::string detail);

  std::unique_ptr<MuxerFile> file_;  // null once released
  std::string path_;
  uint64_t riffLimit_;
  bool failed_ = false;
  bool folderSynced_ = false;  // the file's folder entry is durable
  std::string failure_;        // why failed_ was set
  // Set by a failed sync, for good, with its cause.
  bool syncLost_ = false;
  std::string syncFailure_;
  bool headerWritten_ = false;
  AVISTREAMINFOA header_{};
  struct HeaderChunk {
    DWORD id;
    std::vector<uint8_t> data;
  };
  std::vector<HeaderChunk> headerChunks_;
  DWORD chunkId_ = 0;
  DWORD indexId_ = 0;  // 'ix00'

  uint64_t end_ = 0;  // bytes in the file: where the next write goes

  // Where the values known only later, or set again later, live.
  uint64_t avihMicroSecAt_ = 0;
  uint64_t avihTotalFramesAt_ = 0;
  uint64_t avihMaxBytesPerSecAt_ = 0;
  uint64_t avihBufferSizeAt_ = 0;
  uint64_t strhScaleAt_ = 0;  // dwRate follows
  uint64_t strhLengthAt_ = 0;
  uint64_t indxAt_ = 0;  // the indx chunk's id
  uint64_t dmlhFramesAt_ = 0;

  // The RIFF being written.
  uint64_t riffAt_ = 0;  // its 'RIFF' id
  uint64_t moviAt_ = 0;  // its 'LIST' id of the movi list
  bool firstRiff_ = true;
  bool riffOpen_ = false;         // false once its indexes are written
  uint64_t framesAt_ = 0;         // where the first frame chunk goes
  uint64_t lastFrameDataAt_ = 0;  // the data of the last frame written
  std::vector<IndexEntry> riffEntries_;
  // The ix00 its flushes wrote, in the super index after those of the
  // RIFFs that ended, and how many of its frames they hold.
  std::vector<SuperIndexEntry> riffParts_;
  size_t riffIndexed_ = 0;

  std::vector<SuperIndexEntry> superIndex_;  // of the RIFFs that ended
  uint32_t totalFrames_ = 0;
  uint32_t framesInFirstRiff_ = 0;
  uint32_t largestChunk_ = 0;

  // The state at the last good sync: what the disk holds for certain.
  DurablePoint durable_;
};

}  // namespace tlvr::vfw
