#pragma once

// TAviFromBitmaps turns a sequence of bitmaps into the frames of one video
// stream in one AVI file, through our AVIFile layer (or, in a Windows build
// configured with TLVR_SYSTEM_VFW, the system's Video for Windows; see
// vfw/vfw.h). With the system's library, completing the file cannot be
// seen to fail: CloseMovie then reports only what failed before it.
//
// The file name, codec and frame rate are given at creation; nothing is
// opened until the first frame, which fixes the frame size and depth and
// opens the file, its stream and the compressing stream. Every later frame
// must have that same size and depth. CloseMovie completes and closes the
// movie and says whether that worked; destroying the writer does the same
// without a word. A writer closed before its first frame leaves the disk
// untouched.
//
// To write the movie while recording, the rate given at creation may be a
// first guess: SetFrameRate sets the true one once it is known, also for the
// frames already taken, and FlushMovie makes the frames so far durable now
// and then, so that a crash leaves a playable movie. Setting the rate after
// frames needs an AVIFile layer that can rewrite it (CanRewriteRate): ours
// can, the system's library cannot, and there both fail once the movie is
// open; that build writes the movie only after the recording.
//
// The writer never throws. Every frame operation returns S_OK or E_FAIL and
// a failure stores a text that GetLastErrorMessage returns ("Method
// Succeeded" until the first failure), and with it the cause the AVIFile
// layer gave, if any, which GetLastErrorDetail returns. A failure while
// opening the movie releases everything. After a failure while writing a
// frame or flushing, every later frame and flush is refused at once, but
// the movie stays open until CloseMovie (or the destructor) completes it
// around the frames it keeps, at the rate SetFrameRate sets meanwhile. A
// later frame whose size or depth differs from the first is refused on its
// own, and the movie stays open for the frames that follow.
//
// SetFrameRate and FlushMovie, once everything was released, return E_FAIL
// and store nothing.
//
// State: m_nAppendFuncSelector indexes the tables pAppendFrame and
// pAppendFrameBits: 0 refusing (AppendDummy), 1 waiting for the first frame
// (AppendFrameFirstTime), 2 writing (AppendFrameUsual).
//
// Thread safety: none. One writer is used from one thread, and is created
// and destroyed on that thread: it starts the AVIFile library when created
// and stops it when destroyed, which with the system's library starts and
// stops COM on the thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movie/vfw/gdi.h"
#include "movie/vfw/vfw.h"

namespace tlvr {

class TAviFromBitmaps {
 public:
  using DWORD = vfw::DWORD;
  using HRESULT = vfw::HRESULT;
  using HBITMAP = vfw::HBITMAP;

  // The movie can be written while recording only when its rate can be set
  // after its frames were written (SetFrameRate): true with our AVIFile
  // layer, false with the system's library.
  static constexpr bool CanRewriteRate = vfw::kCanRewriteRate;

  // A writer with rate 1/1 and codec 0 (none), waiting for its first frame.
  TAviFromBitmaps();
  // Releases everything held, which completes and closes the movie, as
  // CloseMovie does; its outcome is not reported.
  ~TAviFromBitmaps();
  TAviFromBitmaps(const TAviFromBitmaps&) = delete;
  TAviFromBitmaps& operator=(const TAviFromBitmaps&) = delete;

  // A writer for the file `lpszFileName` (UTF-8) with the codec `dwCodec`
  // (a FourCC: 'DIB ' uncompressed, 'xvid'), playing dwFrameRate /
  // dwFrameScale frames per second. Opens nothing yet.
  static std::unique_ptr<TAviFromBitmaps> CreateAviFile(const std::string& lpszFileName,
                                                        DWORD dwCodec, DWORD dwFrameRate,
                                                        DWORD dwFrameScale);

  // Data of the movie's own, a chunk `dwChunkId` of `data`, written into
  // the movie beside its stream when the first frame opens it
  // (AVIFileWriteData). Before the first frame only: E_FAIL after it,
  // storing nothing. When the movie cannot take it, the first frame fails
  // as for any step of the opening.
  HRESULT AddMovieData(DWORD dwChunkId, std::vector<uint8_t> data);

  // Appends the bitmap as the next frame (its own depth, 16 to 32 bits).
  HRESULT AppendNewFrame(HBITMAP hBitmap);
  // Appends a frame of bottom-up rows of nWidth * nBitsPerPixel bits each,
  // without row padding, from `pBits`.
  HRESULT AppendNewFrame(int32_t nWidth, int32_t nHeight, const void* pBits, int32_t nBitsPerPixel);

  // Appends a frame that an encoder of the movie's codec made on its own
  // (several may encode a movie's frames at once, each on its thread) from
  // a picture of nWidth x nHeight at nBitsPerPixel: the first frame opens
  // the movie for that size and depth, as with AppendNewFrame, and every
  // later one must match them. `encoded` may be changed to state its place
  // in the stream (AVIStreamWriteEncoded). Results and failures as
  // AppendNewFrame's; the system's library cannot take such frames.
  HRESULT AppendEncodedFrame(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel,
                             std::vector<uint8_t>& encoded, bool bKeyFrame);

  // Sets the movie's rate to dwFrameRate / dwFrameScale frames per second.
  // Before the first frame, replaces the rate given at creation. Once the
  // movie is open, rewrites it in the file, for the frames already taken
  // too, also after a failed frame or flush (the movie is completed at it). When that fails, the
  // last error message becomes "Unable to Set the Movie's Frame Rate", with the detail, and the
  // result is E_FAIL; the movie stays open with the frames already taken.
  HRESULT SetFrameRate(DWORD dwFrameRate, DWORD dwFrameScale);

  // Makes the frames taken so far durable, in a file that every player
  // reads up to them were it cut off right after. S_OK when no file is open
  // yet (before the first frame). When that fails, the last error message
  // becomes "Unable to Flush the Movie File to Disk", with the detail, no
  // frame is taken any more, as after a failed frame, and the result is
  // E_FAIL.
  HRESULT FlushMovie();

  // The frames the movie has taken so far.
  int32_t FramesTaken() const { return m_lSample; }

  // Releases everything held, which completes and closes the movie. S_OK when
  // the movie file was completed (with every frame taken), or when no file
  // was opened. E_FAIL when completing it failed, whether here or at the
  // release that follows a failed frame or a failed opening, and when a
  // flush failed to sync before (the movie then keeps only the frames on
  // the disk before that): the last error message becomes "Unable to
  // Complete the Movie File" and the detail says why. What the file holds
  // then still reads up to its last whole frame.
  // Running it again releases nothing more and returns the same; every frame
  // after it is refused.
  HRESULT CloseMovie();

  std::string GetLastErrorMessage() const { return m_szErrMsg; }
  // The cause that went with the last failure, as the AVIFile layer gave it
  // when the failure was stored, e.g. "cannot write /x/m.avi: No space left
  // on device". Empty until the first failure and for failures the writer
  // finds itself (a frame of another size, say). Shown as
  // "<GetLastErrorMessage()>: <GetLastErrorDetail()>".
  std::string GetLastErrorDetail() const { return m_szErrDetail; }

 private:
  using TAppendFrame = HRESULT (TAviFromBitmaps::*)(HBITMAP);
  using TAppendFrameBits = HRESULT (TAviFromBitmaps::*)(int32_t, int32_t, const void*, int32_t);

  HRESULT AppendDummy(HBITMAP hBitmap);
  HRESULT AppendDummy(int32_t nWidth, int32_t nHeight, const void* pBits, int32_t nBitsPerPixel);
  HRESULT AppendFrameFirstTime(HBITMAP hBitmap);
  HRESULT AppendFrameFirstTime(int32_t nWidth, int32_t nHeight, const void* pBits,
                               int32_t nBitsPerPixel);
  HRESULT AppendFrameUsual(HBITMAP hBitmap);
  HRESULT AppendFrameUsual(int32_t nWidth, int32_t nHeight, const void* pBits,
                           int32_t nBitsPerPixel);

  // Opens the movie for frames of this size and depth. On failure stores the
  // failing step's text and returns E_FAIL, releasing nothing.
  HRESULT InitMovieCreation(int32_t nFrameWidth, int32_t nFrameHeight, int32_t nBitsPerPixel);
  HRESULT CreateMovieStreams(int32_t nFrameWidth, int32_t nFrameHeight, int32_t nBitsPerPixel);
  HRESULT SetFrameFormat(int32_t nFrameWidth, int32_t nFrameHeight, int32_t nBitsPerPixel);
  bool MatchesFirstFrame(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel) const;
  // Writes one sample of `lBytes` bytes at m_lSample.
  HRESULT WriteSample(const void* lpData, vfw::LONG lBytes);
  // Moves to state 0 after a failed frame or flush, keeping the movie open
  // for its rate and its completion.
  void StopTakingFrames();
  // Drops everything held, in a fixed order, and moves to state 0. Running
  // it again releases nothing more. Notes when completing the file failed.
  void ReleaseMemory();
  // Stores a failure's text with the thread's AVIFile detail of this moment.
  void SetErrorMessage(const std::string& lpszErrMsg);
  void SetErrorMessage(const std::string& lpszErrMsg, const std::string& lpszDetail);

  vfw::HDC m_hAviDC = nullptr;
  vfw::HANDLE m_hHeap = nullptr;
  void* m_lpBits = nullptr;  // one frame, rows padded to 4 bytes
  vfw::LONG m_lSample = 0;
  vfw::PAVIFILE m_pAviFile = nullptr;
  vfw::PAVISTREAM m_pAviStream = nullptr;
  vfw::PAVISTREAM m_pAviCompressedStream = nullptr;
  vfw::AVISTREAMINFOA m_AviStreamInfo{};
  vfw::AVICOMPRESSOPTIONS m_AviCompressOptions{};
  DWORD m_dwRate = 1;
  DWORD m_dwScale = 1;
  DWORD m_dwFCCHandler = 0;
  std::string m_szFileName;
  std::string m_szErrMsg;
  std::string m_szErrDetail;
  // Set by the release of the file when it could not complete the movie.
  bool m_bCompletionFailed = false;
  std::string m_szCompletionDetail;
  int32_t m_nAppendFuncSelector = 1;
  TAppendFrame pAppendFrame[3] = {};
  TAppendFrameBits pAppendFrameBits[3] = {};
  struct MovieData {
    DWORD dwChunkId;
    std::vector<uint8_t> bytes;
  };
  std::vector<MovieData> m_MovieData;  // AddMovieData's, for the opening
  // The format declared at the first frame; every later frame must match
  // its width, height and depth, so that it fits the frame buffer.
  vfw::BITMAPINFOHEADER m_biFrameFormat{};
};

}  // namespace tlvr
