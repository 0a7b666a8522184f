// What writing the movie while recording takes from our AVIFile layer: a
// flush that leaves a file whose header counts what is on the disk, and a
// rate set after the frames, in the headers and inside a codec's frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "movie/faulty_disk.h"
#include "movie/vfw/avi_objects.h"
#include "movie/vfw/codec.h"
#include "movie/vfw/error_detail.h"
#include "movie/vfw/riff_muxer.h"
#include "movie/vfw/vfw.h"
#include "platform/os/files.h"
#include "support/media_tools.h"
#include "support/temp_dir.h"

namespace tlvr::vfw {
namespace {

using testing::ReadFileBytes;
using testing::ReadRiffTree;
using testing::ReadU32;
using testing::RiffNode;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 64;
constexpr int kHeight = 32;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 4;

Bytes ChunkBytes(const std::string& path, const RiffNode* node) {
  return node == nullptr ? Bytes{} : ReadFileBytes(path, node->offset, node->size);
}

// Uncompressed frame `index`: its bytes differ from every other frame's.
Bytes MakeFrame(int index) {
  Bytes frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + index * 31);
  return frame;
}

AVISTREAMINFOA StreamInfo(DWORD handler) {
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = handler;
  info.dwScale = 1;
  info.dwRate = 25;
  info.rcFrame = {0, 0, kWidth, kHeight};
  return info;
}

BITMAPINFOHEADER FrameFormat() {
  BITMAPINFOHEADER format{};
  format.biSize = sizeof(format);
  format.biWidth = kWidth;
  format.biHeight = kHeight;
  format.biPlanes = 1;
  format.biBitCount = 32;
  format.biSizeImage = kFrameBytes;
  return format;
}

// The header for uncompressed frames at 25/1.
HRESULT WriteHeader(RiffMuxer& muxer) {
  muxer.SetStreamHeader(StreamInfo(MKFOURCC('D', 'I', 'B', ' ')));
  const BITMAPINFOHEADER format = FrameFormat();
  return muxer.WriteHeader({reinterpret_cast<const uint8_t*>(&format), sizeof(format)},
                           MKFOURCC('0', '0', 'd', 'b'));
}

// A muxer with its header written.
std::unique_ptr<RiffMuxer> OpenMuxer(const std::string& path, uint64_t riffLimit) {
  std::unique_ptr<RiffMuxer> muxer;
  if (FAILED(RiffMuxer::Create(path, muxer, riffLimit))) return nullptr;
  EXPECT_EQ(muxer->Flush(), S_OK) << "nothing to flush before the header";
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  if (FAILED(WriteHeader(*muxer))) return nullptr;
  return muxer;
}

enum class Reading { kChunkByChunk, kByIndex };

// ffprobe decodes every frame: -count_frames. It reads the file chunk by
// chunk, or by the OpenDML index alone: -fflags +sortdts puts ffmpeg's AVI
// reader in its non-interleaved mode, which goes from index entry to index
// entry and ends after the last.
std::string DecodedFrameCount(const std::string& path, Reading reading = Reading::kChunkByChunk) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  if (reading == Reading::kByIndex) argv.insert(argv.end(), {"-fflags", "+sortdts"});
  argv.insert(argv.end(), {"-select_streams", "v:0", "-count_frames", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", path});
  const testing::ToolResult run = testing::RunTool(argv);
  return run.exitCode == 0 ? run.out.substr(0, run.out.find_first_of("\r\n"))
                           : "ffprobe: " + run.err;
}

uint32_t StreamLength(const std::string& path) {  // strh's dwLength
  const std::vector<RiffNode> tree = ReadRiffTree(path);
  return tree.empty() ? 0 : ReadU32(ChunkBytes(path, tree[0].Find("hdrl/strl/strh")), 32);
}

uint32_t OpenDmlLength(const std::string& path) {  // dmlh's dwTotalFrames
  const std::vector<RiffNode> tree = ReadRiffTree(path);
  return tree.empty() ? 0 : ReadU32(ChunkBytes(path, tree[0].Find("hdrl/odml/dmlh")), 0);
}

// The file as it stands, also one cut off by a kill right after any write:
// its OpenDML index leads to whole frames, in the order they were written
// (frame i, from 1, is MakeFrame(i)), and its header counts no frame the
// index does not reach. Returns how many the index reaches.
size_t ExpectIndexedAsFarAsCounted(const std::string& path) {
  const testing::OpenDmlIndex index = testing::ReadOpenDmlIndex(path);
  EXPECT_EQ(index.problems, std::vector<std::string>{});
  for (size_t i = 0; i < index.frames.size(); ++i) {
    if (ReadFileBytes(path, index.frames[i].dataAt, kFrameBytes) !=
        MakeFrame(static_cast<int>(i) + 1)) {
      ADD_FAILURE() << "index entry " << i << " is not frame " << i + 1;
      break;
    }
  }
  EXPECT_LE(StreamLength(path), index.frames.size());
  EXPECT_LE(OpenDmlLength(path), index.frames.size());
  return index.frames.size();
}

// The file as a flush left it, after `frames` frames: the sizes of
// its last RIFF and movi list reach its end, the headers count the
// frames it holds, and its OpenDML index reaches every one of them.
void ExpectFlushedFile(const std::string& path, uint32_t frames) {
  const uint64_t size = std::filesystem::file_size(path);
  const std::vector<RiffNode> tree = ReadRiffTree(path);
  ASSERT_FALSE(tree.empty());
  const RiffNode& riff = tree.back();
  EXPECT_EQ(riff.size, size - (riff.offset - 12) - 8);  // from its 'RIFF' id
  const RiffNode* movi = riff.Find("movi");
  ASSERT_NE(movi, nullptr);
  EXPECT_EQ(movi->size, size - (movi->offset - 12) - 8);
  EXPECT_EQ(ReadU32(ChunkBytes(path, tree[0].Find("hdrl/strl/strh")), 32), frames);  // dwLength
  EXPECT_EQ(ReadU32(ChunkBytes(path, tree[0].Find("hdrl/odml/dmlh")), 0), frames);
  // avih: the frames of the first RIFF, whole or not
  uint32_t inFirstRiff = 0;
  for (const RiffNode& chunk : tree[0].Find("movi")->children) inFirstRiff += chunk.id == "00db";
  if (tree.size() == 1) {
    EXPECT_EQ(inFirstRiff, frames);
  }
  EXPECT_EQ(ReadU32(ChunkBytes(path, tree[0].Find("hdrl/avih")), 16), inFirstRiff);
  EXPECT_EQ(ExpectIndexedAsFarAsCounted(path), frames) << "frames the OpenDML index reaches";
  if (testing::MediaToolsAvailable()) {
    EXPECT_EQ(DecodedFrameCount(path), std::to_string(frames));
    EXPECT_EQ(DecodedFrameCount(path, Reading::kByIndex), std::to_string(frames));
  }
}

// Each flush is checked on a copy of the file as the flush left it: what a
// crash right after it would leave. The movie completed afterwards holds
// what one written without flushing holds: the same headers, RIFFs and
// frames, reached by its index alike; only the flushes' ix00 among its
// frames differ. With RIFFs of 128 KiB (7 frames in the first, after the
// header's 64 KiB; 15 in the next), the second flush falls in an 'AVIX'
// RIFF.
TEST(RiffMuxer, FlushLeavesAHeaderThatCountsWhatIsOnDisk) {
  struct Case {
    uint64_t riffLimit;
    std::vector<int> flushAfter;  // frames
    int frames;
  };
  for (const Case& c : {Case{RiffMuxer::kMaxRiffBytes, {3, 4}, 6}, Case{128 * 1024, {3, 20}, 24}}) {
    SCOPED_TRACE(::testing::Message() << "RIFFs of " << c.riffLimit << " bytes");
    TempDir dir;
    const std::string reference = dir.File("reference.avi");
    const std::string path = dir.File("flushed.avi");
    std::unique_ptr<RiffMuxer> plain = OpenMuxer(reference, c.riffLimit);
    std::unique_ptr<RiffMuxer> muxer = OpenMuxer(path, c.riffLimit);
    ASSERT_TRUE(plain && muxer);
    for (int i = 1; i <= c.frames; ++i) {
      ASSERT_EQ(plain->WriteFrame(MakeFrame(i), true), S_OK);
      ASSERT_EQ(muxer->WriteFrame(MakeFrame(i), true), S_OK);
      if (std::ranges::find(c.flushAfter, i) == c.flushAfter.end()) continue;
      SCOPED_TRACE(::testing::Message() << "flushed after frame " << i);
      ASSERT_EQ(muxer->Flush(), S_OK) << LastErrorDetail();
      const std::string copy = dir.File("flushed-" + std::to_string(i) + ".avi");
      std::filesystem::copy_file(path, copy);
      ExpectFlushedFile(copy, static_cast<uint32_t>(i));
    }
    if (c.riffLimit < RiffMuxer::kMaxRiffBytes) {
      EXPECT_GT(ReadRiffTree(path).size(), 2u);
    }
    ASSERT_EQ(plain->WriteTrailer(), S_OK);
    ASSERT_EQ(muxer->WriteTrailer(), S_OK);
    const std::vector<RiffNode> tree = ReadRiffTree(path);
    const std::vector<RiffNode> plainTree = ReadRiffTree(reference);
    ASSERT_EQ(tree.size(), plainTree.size());
    for (const char* chunk : {"hdrl/avih", "hdrl/strl/strh", "hdrl/strl/strf", "hdrl/odml/dmlh"}) {
      EXPECT_EQ(ChunkBytes(path, tree[0].Find(chunk)),
                ChunkBytes(reference, plainTree[0].Find(chunk)))
          << chunk;
    }
    EXPECT_EQ(tree[0].Find("idx1")->size, plainTree[0].Find("idx1")->size);
    EXPECT_EQ(testing::ReadOpenDmlIndex(path).framesPerPart,
              testing::ReadOpenDmlIndex(reference).framesPerPart);
    EXPECT_EQ(ExpectIndexedAsFarAsCounted(path), static_cast<size_t>(c.frames));
  }
}

// A kill may cut the file off after any write: at each, the file as it
// stands is checked as a reader would find it, and after each flush its
// index reaches every frame so far. RIFFs of 128 KiB hold frames 1-7,
// 8-22, 23-37 and 38-40: flushes fall in each, twice in some, and right
// before and after a RIFF ends.
TEST(RiffMuxer, AFileCutOffAtAnyWriteCountsOnlyWhatItsIndexReaches) {
  TempDir dir;
  const std::string path = dir.File("movie.avi");
  int writes = 0;
  testing::FaultyDisk disk({}, [&] {
    ++writes;
    SCOPED_TRACE(::testing::Message() << "cut after write " << writes);
    ExpectIndexedAsFarAsCounted(path);
  });
  std::unique_ptr<RiffMuxer> muxer = OpenMuxer(path, 128 * 1024);
  ASSERT_TRUE(muxer);
  const std::vector<int> flushAfter = {3, 5, 7, 8, 12, 22, 23, 30};
  for (int i = 1; i <= 40; ++i) {
    ASSERT_EQ(muxer->WriteFrame(MakeFrame(i), true), S_OK) << LastErrorDetail();
    if (std::ranges::find(flushAfter, i) == flushAfter.end()) continue;
    SCOPED_TRACE(::testing::Message() << "flushed after frame " << i);
    ASSERT_EQ(muxer->Flush(), S_OK) << LastErrorDetail();
    ExpectFlushedFile(path, static_cast<uint32_t>(i));
  }
  ASSERT_EQ(muxer->WriteTrailer(), S_OK) << LastErrorDetail();
  EXPECT_EQ(ReadRiffTree(path).size(), 4u);
  EXPECT_EQ(ExpectIndexedAsFarAsCounted(path), 40u);
  EXPECT_EQ(StreamLength(path), 40u);
  EXPECT_EQ(OpenDmlLength(path), 40u);
  if (testing::MediaToolsAvailable()) {
    EXPECT_EQ(DecodedFrameCount(path, Reading::kByIndex), "40");
  }
}

// The frame chunks of the file, in every RIFF.
uint32_t FrameChunks(const std::string& path) {
  uint32_t frames = 0;
  for (const RiffNode& riff : ReadRiffTree(path)) {
    const RiffNode* movi = riff.Find("movi");
    if (movi == nullptr) continue;
    for (const RiffNode& chunk : movi->children) frames += chunk.id == "00db";
  }
  return frames;
}

// Frames written, with a flush after each of `flushAfter`, until the first
// failure; then the trailer. Returns the trailer's result.
HRESULT WriteFlushAndComplete(const std::string& path, int frames,
                              const std::vector<int>& flushAfter,
                              uint64_t riffLimit = RiffMuxer::kMaxRiffBytes) {
  std::unique_ptr<RiffMuxer> muxer = OpenMuxer(path, riffLimit);
  if (!muxer) return E_FAIL;
  for (int i = 1; i <= frames; ++i) {
    if (FAILED(muxer->WriteFrame(MakeFrame(i), true))) break;
    if (std::ranges::find(flushAfter, i) != flushAfter.end() && FAILED(muxer->Flush())) break;
  }
  ClearLastErrorDetail();
  return muxer->WriteTrailer();
}

// A sync that failed is not made good by a later one that succeeds (the
// system reports a lost write once): the trailer takes the file back to
// what the last good sync left, completes it around those frames and still
// fails, saying why and what the movie kept. Flushes after frames 3, 6
// and 9 make syncs 1 and 2 (frames, then header), 3 and 4, and 7 and 8 when
// RIFFs of 128 KiB end after frame 7 with syncs 5 and 6 (frames, then their
// index); the trailer's follow.
TEST(RiffMuxer, AFailedSyncIsFinal) {
  constexpr uint64_t kWhole = RiffMuxer::kMaxRiffBytes;
  struct Case {
    const char* what;
    uint64_t riffLimit;
    int failSync;
    uint32_t framesKept;
    const char* kept;  // the end of the trailer's detail
  };
  const Case cases[] = {
      {"no sync fails", kWhole, 0, 10, nullptr},
      {"the first flush's frames", kWhole, 1, 0, "no frame"},
      {"the first flush's header", kWhole, 2, 3, "only the 3 frames"},
      {"the second flush's frames", kWhole, 3, 3, "only the 3 frames"},
      {"the second flush's header", kWhole, 4, 6, "only the 6 frames"},
      {"no sync fails, two RIFFs", 128 * 1024, 0, 10, nullptr},
      {"the first RIFF's frames", 128 * 1024, 5, 6, "only the 6 frames"},
      {"the first RIFF's index", 128 * 1024, 6, 7, "only the 7 frames"},
      {"the flush in the second RIFF", 128 * 1024, 7, 7, "only the 7 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("movie.avi");
    testing::FaultyDisk disk({.failSync = c.failSync});
    const HRESULT hr = WriteFlushAndComplete(path, 10, {3, 6, 9}, c.riffLimit);
    if (c.kept == nullptr) {
      EXPECT_EQ(hr, S_OK) << LastErrorDetail();
    } else {
      EXPECT_EQ(hr, AVIERR_FILEWRITE);
      EXPECT_EQ(LastErrorDetail(), "cannot flush " + path + ": " +
                                       SystemErrorText(testing::IoError()) + "; the movie keeps " +
                                       c.kept + " on the disk before that");
    }
    EXPECT_EQ(FrameChunks(path), c.framesKept);
    EXPECT_EQ(ReadU32(ChunkBytes(path, ReadRiffTree(path)[0].Find("hdrl/strl/strh")), 32),
              c.framesKept);                                   // dwLength
    if (testing::MediaToolsAvailable() && c.framesKept > 0) {  // ffprobe counts none as N/A
      EXPECT_EQ(DecodedFrameCount(path), std::to_string(c.framesKept));
    }
  }
}

// A write that fails where a RIFF ends and the next begins (or where the
// first begins, after the header), or in a flush: the trailer completes
// the movie around every frame written before, all of them reached by its
// index and counted by its header. When the disk is full from there on, it
// succeeds only if nothing was left to append; otherwise it fails, and the
// file it leaves still reaches, and counts, no frame that is not there.
// RIFFs of 128 KiB end after frames 7 and 22; flushes after frames 5 and
// 12 give each of them an index of its own before it ends.
TEST(RiffMuxer, AFailedWriteWhereARiffEndsLeavesACompleteMovie) {
  constexpr int kFrames = 25;
  const std::vector<int> flushAfter = {5, 12};
  struct Case {
    std::string what;  // the write that fails, as the disk logs it
    testing::DiskScript script;
    bool completes;
  };
  std::vector<Case> cases;
  {
    // The writes of a movie that fails none: each from the one after the
    // last frame of a RIFF to the first frame of the next, and those of the
    // flushes.
    TempDir dir;
    testing::FaultyDisk disk;
    ASSERT_EQ(WriteFlushAndComplete(dir.File("reference.avi"), kFrames, flushAfter, 128 * 1024),
              S_OK);
    int writes = 0;
    int frames = 0;
    for (const std::string& e : disk.Events()) {
      if (!e.starts_with("write ") && !e.starts_with("patch ")) continue;
      ++writes;
      const bool frame = e.starts_with("write 00db ");
      frames += frame;
      const bool firstMovi = e.starts_with("write LIST ");
      const bool afterFrame = frames == 5 || frames == 7 || frames == 12 || frames == 22;
      const bool firstOfRiff = frames == 8 || frames == 23;
      if (!firstMovi && !(frame ? firstOfRiff : afterFrame)) continue;
      cases.push_back({e + " fails", {.failWrite = writes}, true});
      // The disk full from an append on: only once the RIFF that ended has
      // its indexes can the trailer complete the movie (not after a
      // flush's ix00, before the RIFF's own).
      if (e.starts_with("write ") && !firstMovi) {
        const bool afterIndexes = e.starts_with("write RIFF ") || frame;
        cases.push_back(
            {"the disk full from " + e, {.room = std::stoull(e.substr(10))}, afterIndexes});
      }
    }
    ASSERT_GT(cases.size(), 10u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("movie.avi");
    testing::FaultyDisk disk(c.script);
    std::unique_ptr<RiffMuxer> muxer;
    ASSERT_EQ(RiffMuxer::Create(path, muxer, 128 * 1024), S_OK);
    WriteHeader(*muxer);  // fails with the first movi list
    int written = 0;
    while (written < kFrames && muxer->WriteFrame(MakeFrame(written + 1), true) == S_OK) {
      ++written;
      if (std::ranges::find(flushAfter, written) != flushAfter.end() && FAILED(muxer->Flush())) {
        break;
      }
    }
    EXPECT_LT(written, kFrames);
    ClearLastErrorDetail();
    const HRESULT hr = muxer->WriteTrailer();
    EXPECT_EQ(hr, c.completes ? S_OK : AVIERR_FILEWRITE) << LastErrorDetail();

    const size_t indexed = ExpectIndexedAsFarAsCounted(path);
    if (c.completes) {
      for (const RiffNode& top : ReadRiffTree(path)) EXPECT_EQ(top.id, "RIFF");
      EXPECT_EQ(indexed, static_cast<size_t>(written));
      EXPECT_EQ(StreamLength(path), static_cast<uint32_t>(written));
      EXPECT_EQ(OpenDmlLength(path), static_cast<uint32_t>(written));
    }
    if (testing::MediaToolsAvailable()) {
      const std::string count = written == 0 ? "N/A" : std::to_string(written);  // as ffprobe says
      EXPECT_EQ(DecodedFrameCount(path), count);
      if (c.completes) {
        EXPECT_EQ(DecodedFrameCount(path, Reading::kByIndex), count);
      }
    }
  }
}

// Once the trailer returns, the files of the frames in the movie may go:
// the movie is on the disk under its name, also when no flush synced its
// folder before (a frame that did not fit came first).
TEST(RiffMuxer, ACompletedMovieIsOnTheDiskUnderItsName) {
  // Where the third frame's chunk starts: a disk that ends half way through
  // that frame refuses it, and has room for the indexes instead.
  uint64_t thirdFrameAt = 0;
  {
    TempDir dir;
    testing::FaultyDisk disk;
    ASSERT_EQ(WriteFlushAndComplete(dir.File("reference.avi"), 3, {}), S_OK);
    int frames = 0;
    for (const std::string& e : disk.Events())
      if (e.starts_with("write 00db ") && ++frames == 3) thirdFrameAt = std::stoull(e.substr(11));
    ASSERT_GT(thirdFrameAt, 0u);
  }
  struct Case {
    const char* what;
    uint64_t room;  // bytes the disk takes
    std::vector<int> flushAfter;
  };
  const Case cases[] = {
      {"flushed", std::numeric_limits<uint64_t>::max(), {2}},
      {"never flushed", std::numeric_limits<uint64_t>::max(), {}},
      {"a frame failed before the first flush", thirdFrameAt + kFrameBytes / 2, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("movie.avi");
    testing::FaultyDisk disk({.room = c.room});
    EXPECT_EQ(WriteFlushAndComplete(path, 4, c.flushAfter), S_OK) << LastErrorDetail();
    const std::vector<std::string> events = disk.Events();
    const auto close = std::ranges::find(events, "close");
    ASSERT_NE(close, events.end());
    const auto lastWrite = std::find_if(events.rbegin(), events.rend(), [](const std::string& e) {
      return e.starts_with("write") || e.starts_with("patch") || e.starts_with("truncate");
    });
    const auto lastSync = std::ranges::find(events.rbegin(), events.rend(), "sync");
    EXPECT_LT(lastSync, lastWrite) << "the last write is synced";
    EXPECT_NE(std::find(events.begin(), close, "sync folder"), close);
  }
}

// The header's super index points at an ix00, which points at frames: it
// is written only once both are on the disk, and idx1 only once its
// frames are, so that a power cut at any moment leaves no index that a
// reader finds pointing at bytes that never reached it. (A flush's ix00
// goes to the disk with its frames, before the super index points at it.)
// RIFFs of 128 KiB hold 7 frames (the first, after the header's 64 KiB),
// 15 and 8: an ix00 for each and idx1, and a patch of the super index's
// count as each ends. A flush in the second adds its own ix00 and a patch;
// as the second ends, the count drops before its own ix00 (a patch) and
// rises after it.
TEST(RiffMuxer, AnIndexIsWrittenOnlyOnceWhatItPointsAtIsOnTheDisk) {
  struct Case {
    std::vector<int> flushAfter;
    size_t indexes;
    size_t superIndexPatches;
  };
  for (const Case& c : {Case{{}, 4, 3}, Case{{10}, 5, 5}}) {
    SCOPED_TRACE(::testing::Message() << c.flushAfter.size() << " flushes");
    TempDir dir;
    const std::string path = dir.File("movie.avi");
    testing::FaultyDisk disk;
    std::unique_ptr<RiffMuxer> muxer = OpenMuxer(path, 128 * 1024);
    ASSERT_TRUE(muxer);
    for (int i = 1; i <= 30; ++i) {
      ASSERT_EQ(muxer->WriteFrame(MakeFrame(i), true), S_OK) << LastErrorDetail();
      if (std::ranges::find(c.flushAfter, i) != c.flushAfter.end()) {
        ASSERT_EQ(muxer->Flush(), S_OK);
      }
    }
    ASSERT_EQ(muxer->WriteTrailer(), S_OK) << LastErrorDetail();

    const std::vector<RiffNode> tree = ReadRiffTree(path);
    ASSERT_EQ(tree.size(), 3u);
    const RiffNode* indx = tree[0].Find("hdrl/strl/indx");
    ASSERT_NE(indx, nullptr);
    const std::string superIndexPatch = "patch " + std::to_string(indx->offset + 4);
    bool framesUnsynced = false;
    bool indexUnsynced = false;
    size_t indexes = 0;
    size_t superIndexPatches = 0;
    for (const std::string& e : disk.Events()) {
      if (e == "sync") framesUnsynced = indexUnsynced = false;
      if (e.starts_with("write 00db")) framesUnsynced = true;
      if (e.starts_with("write ix00") || e.starts_with("write idx1")) {
        ++indexes;
        EXPECT_FALSE(e.starts_with("write idx1") && framesUnsynced)
            << "idx1 before its frames' sync";
        indexUnsynced = true;
      }
      if (e == superIndexPatch) {
        ++superIndexPatches;
        EXPECT_FALSE(indexUnsynced || framesUnsynced)
            << "super index " << superIndexPatches << " before its index's sync";
      }
    }
    EXPECT_EQ(indexes, c.indexes);
    EXPECT_EQ(superIndexPatches, c.superIndexPatches);
  }
}

// The header's super index has room for a part per RIFF: more than 256 of
// them (an uncompressed 1920x1080 recording fills 256 GiB in under 20
// minutes), read back whole; a movie that would need one more part than it
// holds refuses the frame with the reason, and is completed around the
// frames before. RIFFs of 16 KiB hold one frame each.
TEST(RiffMuxer, AMovieHoldsAsManyPartsAsItsSuperIndexHasRoomFor) {
  struct Case {
    uint32_t frames;
    bool refusedAtLast;
  };
  for (const Case& c : {Case{300, false}, Case{RiffMuxer::kSuperIndexEntries + 1, true}}) {
    SCOPED_TRACE(c.frames);
    TempDir dir;
    const std::string path = dir.File("parts.avi");
    testing::FaultyDisk disk;  // syncs counted, not waited for
    std::unique_ptr<RiffMuxer> muxer = OpenMuxer(path, 16 * 1024);
    ASSERT_TRUE(muxer);
    const Bytes frame = MakeFrame(1);
    for (uint32_t i = 1; i < c.frames; ++i) {
      ASSERT_EQ(muxer->WriteFrame(frame, true), S_OK) << i << ": " << LastErrorDetail();
    }
    ClearLastErrorDetail();
    EXPECT_EQ(muxer->WriteFrame(frame, true), c.refusedAtLast ? AVIERR_FILEWRITE : S_OK);
    EXPECT_EQ(LastErrorDetail(), c.refusedAtLast
                                     ? "cannot write " + path + ": the movie fills all " +
                                           std::to_string(RiffMuxer::kSuperIndexEntries) +
                                           " parts its index can hold"
                                     : "");
    ASSERT_EQ(muxer->WriteTrailer(), S_OK) << LastErrorDetail();

    const uint32_t frames = c.refusedAtLast ? c.frames - 1 : c.frames;
    const std::vector<RiffNode> tree = ReadRiffTree(path);
    EXPECT_EQ(tree.size(), frames);
    ASSERT_FALSE(tree.empty());
    const Bytes indx = ChunkBytes(path, tree[0].Find("hdrl/strl/indx"));
    EXPECT_EQ(ReadU32(indx, 4), frames);  // nEntriesInUse
    if (testing::MediaToolsAvailable() && !c.refusedAtLast) {
      EXPECT_EQ(DecodedFrameCount(path), std::to_string(frames));
    }
  }
}

// Each flush's ix00 takes an entry of the super index until its RIFF
// ends: flushes that would fill it end the RIFF instead, whose own ix00
// then takes their place, and the movie goes on in the next. A flush
// after every frame: the first RIFF ends at the flush after the one that
// took the last entry.
TEST(RiffMuxer, FlushesThatWouldFillTheSuperIndexEndTheirRiff) {
  constexpr uint32_t kEntries = RiffMuxer::kSuperIndexEntries;
  TempDir dir;
  const std::string path = dir.File("flushed.avi");
  testing::FaultyDisk disk;  // syncs counted, not waited for
  std::unique_ptr<RiffMuxer> muxer = OpenMuxer(path, RiffMuxer::kMaxRiffBytes);
  ASSERT_TRUE(muxer);
  for (uint32_t i = 1; i <= kEntries + 10; ++i) {
    ASSERT_EQ(muxer->WriteFrame(MakeFrame(static_cast<int>(i)), true), S_OK) << i;
    ASSERT_EQ(muxer->Flush(), S_OK) << i << ": " << LastErrorDetail();
    if (i == kEntries + 1) {  // the RIFF ended: its own ix00 reaches them all
      EXPECT_EQ(testing::ReadOpenDmlIndex(path).framesPerPart, std::vector<uint32_t>{i});
      EXPECT_EQ(ExpectIndexedAsFarAsCounted(path), i);
      EXPECT_EQ(StreamLength(path), i);
      if (testing::MediaToolsAvailable()) {
        EXPECT_EQ(DecodedFrameCount(path, Reading::kByIndex), std::to_string(i));
      }
    }
  }
  ASSERT_EQ(muxer->WriteTrailer(), S_OK) << LastErrorDetail();
  EXPECT_EQ(ReadRiffTree(path).size(), 2u);
  EXPECT_EQ(testing::ReadOpenDmlIndex(path).framesPerPart,
            (std::vector<uint32_t>{kEntries + 1, 9}));
  EXPECT_EQ(ExpectIndexedAsFarAsCounted(path), kEntries + 10);
  if (testing::MediaToolsAvailable()) {
    EXPECT_EQ(DecodedFrameCount(path, Reading::kByIndex), std::to_string(kEntries + 10));
  }
}

// A codec whose frames state the rate in their first 12 bytes when they
// start with 'R': 'R', a byte that differs between kinds of head, two spare
// bytes, the rate and the scale (32 bits each). Frames starting with 'X'
// claim such a head that it cannot read; other frames state no rate. It
// stores each frame as it comes.
class RateInFrameCodec final : public VideoCodec {
 public:
  static constexpr size_t kHead = 12;

  bool Begin(const BITMAPINFOHEADER& input, DWORD, Bytes& storedFormat) override {
    BITMAPINFOHEADER stored = input;
    stored.biCompression = MKFOURCC('r', 'a', 't', 'e');
    const auto* bytes = reinterpret_cast<const uint8_t*>(&stored);
    storedFormat.assign(bytes, bytes + sizeof(stored));
    return true;
  }
  bool Encode(std::span<const uint8_t> frame, std::span<const uint8_t>& encoded,
              bool& keyFrame) override {
    last_.assign(frame.begin(), frame.end());
    encoded = last_;
    keyFrame = true;
    return true;
  }
  size_t RateHeadBytes(std::span<const uint8_t> frame) const override {
    return frame[0] == 'R' || frame[0] == 'X' ? kHead : 0;
  }
  bool RewriteRate(std::span<uint8_t> head, DWORD rate, DWORD scale) const override {
    if (head.size() != kHead || head[0] != 'R') return false;
    for (int i = 0; i < 4; ++i) {
      head[4 + i] = static_cast<uint8_t>(rate >> (8 * i));
      head[8 + i] = static_cast<uint8_t>(scale >> (8 * i));
    }
    return true;
  }

 private:
  Bytes last_;
};

// Frame `index` with the head `kind` ('a', 'b': rate heads of two kinds,
// 'x' one the codec cannot read, '-' none), stating 25/1.
Bytes CodecFrame(char kind, int index) {
  Bytes frame = {static_cast<uint8_t>(kind == '-'   ? '-'
                                      : kind == 'x' ? 'X'
                                                    : 'R'),
                 static_cast<uint8_t>(kind),
                 0,
                 0,
                 25,
                 0,
                 0,
                 0,
                 1,
                 0,
                 0,
                 0};
  for (int i = 0; i < 20; ++i) frame.push_back(static_cast<uint8_t>(index * 13 + i));
  return frame;
}

Bytes WithRate(Bytes frame, DWORD rate, DWORD scale) {
  if (frame[0] == 'R') RateInFrameCodec().RewriteRate(std::span(frame).first(12), rate, scale);
  return frame;
}

// The rate set after frames reaches every stored frame whose head states
// it, each kind of head rewritten as the codec says, and the headers; frames
// written after a first SetRate (their heads stating the old rate) are
// caught by the next. A head the codec cannot read fails SetRate before
// anything is changed.
TEST(CompressedStream, SetRateRewritesTheRateInEveryStoredFrame) {
  struct Case {
    const char* heads;  // one kind per frame, then one more 'a' between the two SetRate
    HRESULT result;
  };
  for (const Case& c : {Case{"aa-bba", S_OK}, Case{"axa", AVIERR_BADFORMAT}}) {
    SCOPED_TRACE(c.heads);
    TempDir dir;
    const std::string path = dir.File("rate.avi");
    std::unique_ptr<RiffMuxer> muxer;
    ASSERT_EQ(RiffMuxer::Create(path, muxer), S_OK);
    PAVIFILE file = new AviFileObject(std::move(muxer));
    PAVISTREAM raw = nullptr;
    const AVISTREAMINFOA info = StreamInfo(MKFOURCC('r', 'a', 't', 'e'));
    ASSERT_EQ(AVIFileCreateStreamA(file, &raw, &info), S_OK);
    PAVISTREAM compressed = new CompressedStream(raw, std::make_unique<RateInFrameCodec>());
    BITMAPINFOHEADER format = FrameFormat();
    ASSERT_EQ(AVIStreamSetFormat(compressed, 0, &format, sizeof(format)), S_OK);
    std::vector<Bytes> frames;
    const std::string kinds = std::string(c.heads) + "a";
    auto write = [&](size_t i) {
      frames.push_back(CodecFrame(kinds[i], static_cast<int>(i)));
      return AVIStreamWrite(compressed, static_cast<LONG>(i), 1, frames.back().data(),
                            static_cast<LONG>(frames.back().size()), 0, nullptr, nullptr);
    };
    for (size_t i = 0; i + 1 < kinds.size(); ++i) ASSERT_EQ(write(i), S_OK);
    EXPECT_EQ(AVIStreamSetRate(compressed, 30000, 1001), c.result);
    ASSERT_EQ(write(kinds.size() - 1), S_OK);
    EXPECT_EQ(AVIStreamSetRate(compressed, 24, 1), c.result);
    if (FAILED(c.result)) {
      EXPECT_NE(LastErrorDetail(), "");
    }
    AVIStreamRelease(compressed);
    AVIStreamRelease(raw);
    AVIFileRelease(file);

    const std::vector<RiffNode> tree = ReadRiffTree(path);
    ASSERT_FALSE(tree.empty());
    const DWORD rate = SUCCEEDED(c.result) ? 24 : 25;
    const Bytes strh = ChunkBytes(path, tree[0].Find("hdrl/strl/strh"));
    EXPECT_EQ(ReadU32(strh, 20), 1u);  // dwScale
    EXPECT_EQ(ReadU32(strh, 24), rate);
    const RiffNode* movi = tree[0].Find("movi");
    ASSERT_NE(movi, nullptr);
    ASSERT_EQ(movi->children.size(), frames.size() + 1);  // and ix00
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(ChunkBytes(path, &movi->children[i]) == WithRate(frames[i], rate, 1))
          << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace tlvr::vfw
