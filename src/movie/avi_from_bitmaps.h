#pragma once

// TAviFromBitmaps turns a sequence of bitmaps into the frames of one video
// stream in one AVI file, through our AVIFile layer.
//
// The file name, codec and frame rate are given at creation; nothing is
// opened until the first frame, which fixes the frame size and depth and
// opens the file, its stream and the compressing stream. Every later frame
// must have that same size and depth. Destroying the writer closes the movie;
// a writer destroyed before its first frame leaves the disk untouched.
//
// The writer never throws. Every frame operation returns S_OK or E_FAIL and
// a failure stores a text that GetLastErrorMessage returns ("Method
// Succeeded" until the first failure). A failure while opening the movie or
// writing a frame releases everything and every later frame is refused at
// once; a later frame whose size or depth differs from the first is refused
// on its own, and the movie stays open for the frames that follow.
//
// State: m_nAppendFuncSelector indexes the tables pAppendFrame and
// pAppendFrameBits: 0 refusing (AppendDummy), 1 waiting for the first frame
// (AppendFrameFirstTime), 2 writing (AppendFrameUsual).
//
// Thread safety: none. One writer is used from one thread.

#include <cstdint>
#include <memory>
#include <string>

#include "movie/vfw/gdi.h"
#include "movie/vfw/vfw.h"

namespace tlvr {

class TAviFromBitmaps {
 public:
  using DWORD = vfw::DWORD;
  using HRESULT = vfw::HRESULT;
  using HBITMAP = vfw::HBITMAP;

  // A writer with rate 1/1 and codec 0 (none), waiting for its first frame.
  TAviFromBitmaps();
  // Releases everything held, which completes and closes the movie.
  ~TAviFromBitmaps();
  TAviFromBitmaps(const TAviFromBitmaps&) = delete;
  TAviFromBitmaps& operator=(const TAviFromBitmaps&) = delete;

  // A writer for the file `lpszFileName` (UTF-8) with the codec `dwCodec`
  // (a FourCC: 'DIB ' uncompressed, 'xvid'), playing dwFrameRate /
  // dwFrameScale frames per second. Opens nothing yet.
  static std::unique_ptr<TAviFromBitmaps> CreateAviFile(const std::string& lpszFileName,
                                                        DWORD dwCodec, DWORD dwFrameRate,
                                                        DWORD dwFrameScale);

  // Appends the bitmap as the next frame (its own depth, 16 to 32 bits).
  HRESULT AppendNewFrame(HBITMAP hBitmap);
  // Appends a frame of bottom-up rows of nWidth * nBitsPerPixel bits each,
  // without row padding, from `pBits`.
  HRESULT AppendNewFrame(int32_t nWidth, int32_t nHeight, const void* pBits, int32_t nBitsPerPixel);

  std::string GetLastErrorMessage() const { return m_szErrMsg; }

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
  // Drops everything held, in a fixed order, and moves to state 0. Running
  // it again releases nothing more.
  void ReleaseMemory();
  void SetErrorMessage(const std::string& lpszErrMsg) { m_szErrMsg = lpszErrMsg; }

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
  int32_t m_nAppendFuncSelector = 1;
  TAppendFrame pAppendFrame[3] = {};
  TAppendFrameBits pAppendFrameBits[3] = {};
  // The format declared at the first frame; every later frame must match
  // its width, height and depth, so that it fits the frame buffer.
  vfw::BITMAPINFOHEADER m_biFrameFormat{};
};

}  // namespace tlvr
