#include "movie/writer/avi_from_bitmaps.h"

#include <cstring>
#include <limits>
#include <optional>

#include "movie/vfw/error_detail.h"
#include "movie/vfw/utf16.h"
#include "platform/image/bitmap.h"

namespace tlvr {

// The AVIFile operations are called as vfw::Name. When the build takes the
// system's library (vfw_system.h), an unqualified call would also find its
// functions of the same name through their argument types, and pass over
// our adapters.
using namespace vfw;

namespace {

constexpr const char* kMethodSucceeded = "Method Succeeded";
constexpr const char* kNoCompatibleDC = "Unable to Create Compatible DC";
constexpr const char* kNoHeap = "Unable to Create Heap";
constexpr const char* kNoHeapMemory = "Unable to Allocate Memory on Heap";
constexpr const char* kNoMovieFile = "Unable to Create the Movie File";
constexpr const char* kNoMovieData = "Unable to Write the Movie's Own Data";
constexpr const char* kNoVideoStream = "Unable to Create Video Stream in the Movie File";
constexpr const char* kNoCompressedStream =
    "Unable to Create Compressed Stream: Check your CODEC options";
constexpr const char* kNoStreamFormat = "Unable to Set Video Stream Format";
constexpr const char* kWriteFailed = "Unable to Write Video Stream to the output Movie File";
constexpr const char* kNotCompleted = "Unable to Complete the Movie File";
constexpr const char* kRateNotSet = "Unable to Set the Movie's Frame Rate";
constexpr const char* kNotFlushed = "Unable to Flush the Movie File to Disk";
// Frames this writer refuses rather than overrun its buffer with.
constexpr const char* kDepthTooLow = "Unsupported Frame Depth: 8 Bits per Pixel or Fewer";
constexpr const char* kDepthUnsupported = "Unsupported Frame Depth";
constexpr const char* kSizeUnsupported = "Unsupported Frame Size";
constexpr const char* kFrameDiffers = "Frame Size or Depth Differs from the First Frame";
constexpr const char* kNoPixels = "No Pixels Given for the Frame";

constexpr DWORD kStreamQualityDefault = 0xFFFFFFFFu;

// Bytes of one frame with its rows padded to 4 bytes: the frame buffer.
uint64_t PaddedFrameBytes(int32_t width, int32_t height, int32_t bitsPerPixel) {
  return static_cast<uint64_t>(Bitmap::Stride(width, static_cast<uint16_t>(bitsPerPixel))) *
         static_cast<uint64_t>(height);
}

// The text refusing a first frame of this shape, or nullptr when it is one
// we can write. Byte counts must fit the 32-bit sizes of the AVI layer.
const char* RefusalOfFirstFrame(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width <= 0 || height <= 0) return kSizeUnsupported;  // also a bitmap that cannot be read
  if (bitsPerPixel <= 8) return kDepthTooLow;
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return kDepthUnsupported;
  if (PaddedFrameBytes(width, height, bitsPerPixel) >
      static_cast<uint64_t>(std::numeric_limits<LONG>::max())) {
    return kSizeUnsupported;
  }
  return nullptr;
}

}  // namespace

TAviFromBitmaps::TAviFromBitmaps() {
  vfw::AVIFileInit();
  m_szErrMsg = kMethodSucceeded;
  m_dwRate = 1;
  m_dwScale = 1;
  pAppendFrame[0] = &TAviFromBitmaps::AppendDummy;
  pAppendFrame[1] = &TAviFromBitmaps::AppendFrameFirstTime;
  pAppendFrame[2] = &TAviFromBitmaps::AppendFrameUsual;
  pAppendFrameBits[0] = &TAviFromBitmaps::AppendDummy;
  pAppendFrameBits[1] = &TAviFromBitmaps::AppendFrameFirstTime;
  pAppendFrameBits[2] = &TAviFromBitmaps::AppendFrameUsual;
  m_nAppendFuncSelector = 1;
}

TAviFromBitmaps::~TAviFromBitmaps() {
  ReleaseMemory();
  vfw::AVIFileExit();  // pairs with the constructor's AVIFileInit
}

std::unique_ptr<TAviFromBitmaps> TAviFromBitmaps::CreateAviFile(const std::string& lpszFileName,
                                                                DWORD dwCodec, DWORD dwFrameRate,
                                                                DWORD dwFrameScale) {
  auto writer = std::make_unique<TAviFromBitmaps>();
  writer->m_dwFCCHandler = dwCodec;
  writer->m_dwRate = dwFrameRate;
  writer->m_dwScale = dwFrameScale;
  writer->m_szFileName = lpszFileName;
  return writer;
}

HRESULT TAviFromBitmaps::AddMovieData(DWORD dwChunkId, std::vector<uint8_t> data) {
  if (m_nAppendFuncSelector != 1) return E_FAIL;  // opened, or released already
  m_MovieData.push_back({dwChunkId, std::move(data)});
  return S_OK;
}

// Each operation starts without a thread detail: a failure takes the detail
// of its own moment, and an older one must not come with it.

HRESULT TAviFromBitmaps::AppendNewFrame(HBITMAP hBitmap) {
  ClearLastErrorDetail();
  return (this->*pAppendFrame[m_nAppendFuncSelector])(hBitmap);
}

HRESULT TAviFromBitmaps::AppendNewFrame(int32_t nWidth, int32_t nHeight, const void* pBits,
                                        int32_t nBitsPerPixel) {
  ClearLastErrorDetail();
  return (this->*pAppendFrameBits[m_nAppendFuncSelector])(nWidth, nHeight, pBits, nBitsPerPixel);
}

HRESULT TAviFromBitmaps::AppendEncodedFrame(int32_t nWidth, int32_t nHeight, int32_t nBitsPerPixel,
                                            std::vector<uint8_t>& encoded, bool bKeyFrame) {
  ClearLastErrorDetail();
  if (m_nAppendFuncSelector == 0) return E_FAIL;
  if (m_nAppendFuncSelector == 1) {
    if (FAILED(InitMovieCreation(nWidth, nHeight, nBitsPerPixel))) {
      ReleaseMemory();
      return E_FAIL;
    }
    m_nAppendFuncSelector = 2;
  }
  if (!MatchesFirstFrame(nWidth, nHeight, nBitsPerPixel)) {
    SetErrorMessage(kFrameDiffers);
    return E_FAIL;
  }
  if (FAILED(vfw::AVIStreamWriteEncoded(m_pAviCompressedStream, m_lSample, encoded,
                                        bKeyFrame ? AVIIF_KEYFRAME : 0))) {
    SetErrorMessage(kWriteFailed);
    StopTakingFrames();
    return E_FAIL;
  }
  ++m_lSample;
  return S_OK;
}

HRESULT TAviFromBitmaps::SetFrameRate(DWORD dwFrameRate, DWORD dwFrameScale) {
  ClearLastErrorDetail();
  // Released: nothing to set it in. Before the first frame there is no
  // stream yet: the rate waits for it. After a failed frame or flush the
  // movie is still open, and takes it for the frames it keeps.
  const bool released = m_nAppendFuncSelector == 0 && m_pAviCompressedStream == nullptr;
  if (released) return E_FAIL;
  if (m_pAviCompressedStream != nullptr &&
      FAILED(vfw::AVIStreamSetRate(m_pAviCompressedStream, dwFrameRate, dwFrameScale))) {
    SetErrorMessage(kRateNotSet);
    return E_FAIL;
  }
  m_dwRate = dwFrameRate;
  m_dwScale = dwFrameScale;
  m_AviStreamInfo.dwRate = dwFrameRate;
  m_AviStreamInfo.dwScale = dwFrameScale;
  return S_OK;
}

HRESULT TAviFromBitmaps::FlushMovie() {
  ClearLastErrorDetail();
  if (m_nAppendFuncSelector == 0) return E_FAIL;
  if (m_pAviCompressedStream == nullptr) return S_OK;  // no file before the first frame
  if (FAILED(vfw::AVIStreamFlush(m_pAviCompressedStream))) {
    SetErrorMessage(kNotFlushed);
    StopTakingFrames();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT TAviFromBitmaps::CloseMovie() {
  ReleaseMemory();
  if (!m_bCompletionFailed) return S_OK;
  SetErrorMessage(kNotCompleted, m_szCompletionDetail);
  return E_FAIL;
}

void TAviFromBitmaps::SetErrorMessage(const std::string& lpszErrMsg) {
  SetErrorMessage(lpszErrMsg, LastErrorDetail());
}

void TAviFromBitmaps::SetErrorMessage(const std::string& lpszErrMsg,
                                      const std::string& lpszDetail) {
  m_szErrMsg = lpszErrMsg;
  m_szErrDetail = lpszDetail;
}

HRESULT TAviFromBitmaps::AppendDummy(HBITMAP) {
  return E_FAIL;
}

HRESULT TAviFromBitmaps::AppendDummy(int32_t, int32_t, const void*, int32_t) {
  return E_FAIL;
}

HRESULT TAviFromBitmaps::AppendFrameFirstTime(HBITMAP hBitmap) {
  BITMAP bitmap{};  // stays zero for a bitmap that cannot be read, which is then refused
  GetObject(hBitmap, 24, &bitmap);
  if (FAILED(InitMovieCreation(bitmap.bmWidth, bitmap.bmHeight, bitmap.bmBitsPixel))) {
    ReleaseMemory();
    return E_FAIL;
  }
  m_nAppendFuncSelector = 2;
  return AppendFrameUsual(hBitmap);
}

HRESULT TAviFromBitmaps::AppendFrameFirstTime(int32_t nWidth, int32_t nHeight, const void* pBits,
                                              int32_t nBitsPerPixel) {
  if (FAILED(InitMovieCreation(nWidth, nHeight, nBitsPerPixel))) {
    ReleaseMemory();
    return E_FAIL;
  }
  m_nAppendFuncSelector = 2;
  return AppendFrameUsual(nWidth, nHeight, pBits, nBitsPerPixel);
}

HRESULT TAviFromBitmaps::AppendFrameUsual(HBITMAP hBitmap) {
  // Zeroed, so that a bitmap GetDIBits cannot describe reads as 0 x 0 and is
  // refused below as differing from the first frame.
  BITMAPINFO bmpInfo{};
  bmpInfo.bmiHeader.biBitCount = 0;
  bmpInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Results not inspected: the check below catches a bitmap that could not
  // be described, and a description that matches can be copied.
  GetDIBits(m_hAviDC, hBitmap, 0, 0, nullptr, &bmpInfo, DIB_RGB_COLORS);
  const BITMAPINFOHEADER& header = bmpInfo.bmiHeader;
  if (!MatchesFirstFrame(header.biWidth, header.biHeight, header.biBitCount)) {
    SetErrorMessage(kFrameDiffers);
    return E_FAIL;
  }
  bmpInfo.bmiHeader.biCompression = BI_RGB;
  GetDIBits(m_hAviDC, hBitmap, 0, static_cast<UINT>(header.biHeight), m_lpBits, &bmpInfo,
            DIB_RGB_COLORS);
  return WriteSample(m_lpBits, static_cast<LONG>(header.biSizeImage));
}

HRESULT TAviFromBitmaps::AppendFrameUsual(int32_t nWidth, int32_t nHeight, const void* pBits,
                                          int32_t nBitsPerPixel) {
  if (pBits == nullptr) {
    SetErrorMessage(kNoPixels);
    return E_FAIL;
  }
  if (!MatchesFirstFrame(nWidth, nHeight, nBitsPerPixel)) {
    SetErrorMessage(kFrameDiffers);
    return E_FAIL;
  }
  // Packed rows: width x height x depth bits. Fits in 32 bits, as the padded
  // size of the same frame was checked to at the first frame.
  const int64_t bytes = int64_t{nWidth} * nHeight * nBitsPerPixel / 8;
  return WriteSample(pBits, static_cast<LONG>(bytes));
}

bool TAviFromBitmaps::MatchesFirstFrame(int32_t nWidth, int32_t nHeight,
                                        int32_t nBitsPerPixel) const {
  return nWidth == m_biFrameFormat.biWidth && nHeight == m_biFrameFormat.biHeight &&
         nBitsPerPixel == m_biFrameFormat.biBitCount;
}

HRESULT TAviFromBitmaps::WriteSample(const void* lpData, LONG lBytes) {
  if (FAILED(vfw::AVIStreamWrite(m_pAviCompressedStream, m_lSample, 1, lpData, lBytes, 0, nullptr,
                                 nullptr))) {
    SetErrorMessage(kWriteFailed);
    StopTakingFrames();
    return E_FAIL;
  }
  ++m_lSample;
  return S_OK;
}

HRESULT TAviFromBitmaps::InitMovieCreation(int32_t nFrameWidth, int32_t nFrameHeight,
                                           int32_t nBitsPerPixel) {
  if (const char* refusal = RefusalOfFirstFrame(nFrameWidth, nFrameHeight, nBitsPerPixel)) {
    SetErrorMessage(refusal);
    return E_FAIL;
  }
  m_hAviDC = CreateCompatibleDC(nullptr);
  if (m_hAviDC == nullptr) {
    SetErrorMessage(kNoCompatibleDC);
    return E_FAIL;
  }
  // One whole frame with its rows padded to 4 bytes, as GetDIBits copies it.
  const size_t frameBytes = PaddedFrameBytes(nFrameWidth, nFrameHeight, nBitsPerPixel);
  m_hHeap = HeapCreate(HEAP_NO_SERIALIZE, frameBytes, 0);
  if (m_hHeap == nullptr) {
    SetErrorMessage(kNoHeap);
    return E_FAIL;
  }
  m_lpBits = HeapAlloc(m_hHeap, HEAP_ZERO_MEMORY | HEAP_NO_SERIALIZE, frameBytes);
  if (m_lpBits == nullptr) {
    SetErrorMessage(kNoHeapMemory);
    return E_FAIL;
  }
  const std::optional<std::u16string> fileName = Utf16FromUtf8(m_szFileName);
  if (!fileName ||
      FAILED(vfw::AVIFileOpenW(&m_pAviFile, fileName->c_str(), OF_WRITE | OF_CREATE, nullptr))) {
    SetErrorMessage(kNoMovieFile);
    return E_FAIL;
  }
  for (const MovieData& data : m_MovieData) {
    if (FAILED(vfw::AVIFileWriteData(m_pAviFile, data.dwChunkId, data.bytes.data(),
                                     static_cast<LONG>(data.bytes.size())))) {
      SetErrorMessage(kNoMovieData);
      return E_FAIL;
    }
  }
  if (FAILED(CreateMovieStreams(nFrameWidth, nFrameHeight, nBitsPerPixel))) return E_FAIL;
  return SetFrameFormat(nFrameWidth, nFrameHeight, nBitsPerPixel);
}

HRESULT TAviFromBitmaps::CreateMovieStreams(int32_t nFrameWidth, int32_t nFrameHeight,
                                            int32_t nBitsPerPixel) {
  std::memset(&m_AviStreamInfo, 0, sizeof m_AviStreamInfo);
  m_AviStreamInfo.fccType = streamtypeVIDEO;
  m_AviStreamInfo.fccHandler = m_dwFCCHandler;
  m_AviStreamInfo.dwScale = m_dwScale;
  m_AviStreamInfo.dwRate = m_dwRate;
  m_AviStreamInfo.dwQuality = kStreamQualityDefault;
  m_AviStreamInfo.dwSuggestedBufferSize =
      static_cast<DWORD>((nBitsPerPixel / 8) * nFrameWidth * nFrameHeight);
  m_AviStreamInfo.rcFrame = RECT{0, 0, nFrameWidth, nFrameHeight};
  std::strncpy(m_AviStreamInfo.szName, "Video Stream", sizeof m_AviStreamInfo.szName);
  if (FAILED(vfw::AVIFileCreateStreamA(m_pAviFile, &m_pAviStream, &m_AviStreamInfo))) {
    SetErrorMessage(kNoVideoStream);
    return E_FAIL;
  }

  std::memset(&m_AviCompressOptions, 0, sizeof m_AviCompressOptions);
  m_AviCompressOptions.fccType = streamtypeVIDEO;
  m_AviCompressOptions.fccHandler = m_AviStreamInfo.fccHandler;
  m_AviCompressOptions.dwKeyFrameEvery = 1;
  m_AviCompressOptions.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
  if (FAILED(vfw::AVIMakeCompressedStream(&m_pAviCompressedStream, m_pAviStream,
                                          &m_AviCompressOptions, nullptr))) {
    SetErrorMessage(kNoCompressedStream);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT TAviFromBitmaps::SetFrameFormat(int32_t nFrameWidth, int32_t nFrameHeight,
                                        int32_t nBitsPerPixel) {
  BITMAPINFO bmpInfo{};
  BITMAPINFOHEADER& header = bmpInfo.bmiHeader;
  header.biPlanes = 1;
  header.biWidth = nFrameWidth;
  header.biHeight = nFrameHeight;  // positive: bottom-up rows
  header.biCompression = BI_RGB;
  header.biBitCount = static_cast<WORD>(nBitsPerPixel);
  header.biSize = sizeof(BITMAPINFOHEADER);
  // Rows counted without padding, as the stream's suggested buffer size is.
  header.biSizeImage =
      static_cast<DWORD>(header.biWidth * header.biHeight * (header.biBitCount / 8));
  if (FAILED(vfw::AVIStreamSetFormat(m_pAviCompressedStream, 0, &header, sizeof header))) {
    SetErrorMessage(kNoStreamFormat);
    return E_FAIL;
  }
  m_biFrameFormat = header;
  return S_OK;
}

void TAviFromBitmaps::StopTakingFrames() {
  m_nAppendFuncSelector = 0;
}

void TAviFromBitmaps::ReleaseMemory() {
  m_nAppendFuncSelector = 0;
  if (m_hAviDC != nullptr) {
    DeleteDC(m_hAviDC);
    m_hAviDC = nullptr;
  }
  // The compressing stream before the stream beneath it, both before the
  // file, whose last release completes the movie.
  if (m_pAviCompressedStream != nullptr) {
    vfw::AVIStreamRelease(m_pAviCompressedStream);
    m_pAviCompressedStream = nullptr;
  }
  if (m_pAviStream != nullptr) {
    vfw::AVIStreamRelease(m_pAviStream);
    m_pAviStream = nullptr;
  }
  if (m_pAviFile != nullptr) {
    // The last release: it completes the movie and, when that fails, leaves
    // the cause as the thread's detail, the only sign of the failure.
    ClearLastErrorDetail();
    vfw::AVIFileRelease(m_pAviFile);
    m_pAviFile = nullptr;
    if (!LastErrorDetail().empty()) {
      m_bCompletionFailed = true;
      m_szCompletionDetail = LastErrorDetail();
    }
  }
  if (m_lpBits != nullptr) {
    HeapFree(m_hHeap, HEAP_NO_SERIALIZE, m_lpBits);
    m_lpBits = nullptr;
  }
  if (m_hHeap != nullptr) {
    HeapDestroy(m_hHeap);
    m_hHeap = nullptr;
  }
}

}  // namespace tlvr
