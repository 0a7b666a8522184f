#pragma once

// Our stand-in for the Video for Windows AVIFile library: the structures in
// their published 32-bit layouts, the constants the movie writer uses, and
// the AVIFile operations, implemented over our own RIFF AVI muxer and codecs.
//
// A Windows build configured with TLVR_SYSTEM_VFW takes the system's own
// library (avifil32) instead: the same names then come from vfw_system.h,
// thin adapters over <vfw.h>, and none of our muxer or codecs is built.

#if defined(TLVR_SYSTEM_VFW)
#include "movie/vfw/vfw_system.h"
#else

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlvr::vfw {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065u);
constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066u);
constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067u);
constexpr HRESULT AVIERR_FILEWRITE = static_cast<HRESULT>(0x8004406Eu);
constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x80044070u);
constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x80044072u);
constexpr HRESULT AVIERR_NOCOMPRESSOR = static_cast<HRESULT>(0x80044071u);
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}

// A FourCC: four 8-bit characters, the first in the lowest byte.
constexpr DWORD MKFOURCC(char ch0, char ch1, char ch2, char ch3) {
  return static_cast<DWORD>(static_cast<BYTE>(ch0)) |
         (static_cast<DWORD>(static_cast<BYTE>(ch1)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(ch2)) << 16) |
         (static_cast<DWORD>(static_cast<BYTE>(ch3)) << 24);
}

constexpr DWORD streamtypeVIDEO = MKFOURCC('v', 'i', 'd', 's');

constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x01;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x02;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x04;
constexpr DWORD AVICOMPRESSF_VALID = 0x08;

constexpr DWORD AVIIF_KEYFRAME = 0x10;

constexpr DWORD BI_RGB = 0;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// The 8-bit-character stream header.
struct AVISTREAMINFOA {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};

// Compression options. The published structure is the 32-bit one, where
// lpFormat and lpParms are 32-bit pointers; our layer takes no format or
// codec parameters from them, so they are kept as 32-bit fields that must
// stay zero, and the structure keeps its 44-byte layout.
struct AVICOMPRESSOPTIONS {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwKeyFrameEvery;
  DWORD dwQuality;
  DWORD dwBytesPerSecond;
  DWORD dwFlags;
  DWORD lpFormat;
  DWORD cbFormat;
  DWORD lpParms;
  DWORD cbParms;
  DWORD dwInterleaveEvery;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

static_assert(sizeof(RECT) == 16);
static_assert(sizeof(AVISTREAMINFOA) == 140);
static_assert(offsetof(AVISTREAMINFOA, dwScale) == 20);
static_assert(offsetof(AVISTREAMINFOA, dwSuggestedBufferSize) == 40);
static_assert(offsetof(AVISTREAMINFOA, dwQuality) == 44);
static_assert(offsetof(AVISTREAMINFOA, rcFrame) == 52);
static_assert(offsetof(AVISTREAMINFOA, szName) == 76);
static_assert(sizeof(AVICOMPRESSOPTIONS) == 44);
static_assert(offsetof(AVICOMPRESSOPTIONS, dwFlags) == 20);
static_assert(offsetof(AVICOMPRESSOPTIONS, dwInterleaveEvery) == 40);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);
static_assert(sizeof(BITMAPINFO) == 44);

// Reference-counted AVIFile objects; opaque to callers.
class AviFileObject;
class AviStreamObject;
using PAVIFILE = AviFileObject*;
using PAVISTREAM = AviStreamObject*;

// Makes the library usable. Harmless to call many times. Each call is
// paired with one AVIFileExit, on the same thread: the system's library
// starts COM on the thread here and stops it there.
void AVIFileInit();
void AVIFileExit();

// Opens a movie file. With OF_WRITE | OF_CREATE the file is created,
// replacing an existing one. The name is UTF-16. `lpHandler` must be null.
HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, UINT uMode, const void* lpHandler);

// Adds a stream with the header `psi` to the file. The new stream holds a
// reference to the file.
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi);

// Writes `cbData` bytes at `lpData` into the file as a chunk `ckid` of its
// own, beside its streams, where players that do not know it pass it by.
// Before the header is written (the first AVIStreamSetFormat):
// AVIERR_UNSUPPORTED after it.
HRESULT AVIFileWriteData(PAVIFILE pfile, DWORD ckid, const void* lpData, LONG cbData);

// A stream that compresses each frame written to it with the codec named by
// `lpOptions->fccHandler` and stores it in `psSource`. Fails when that codec
// cannot be used. `pclsidHandler` must be null. Holds a reference to
// `psSource`.
HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource,
                                const AVICOMPRESSOPTIONS* lpOptions, const void* pclsidHandler);

// Declares the format of the frames that will be written (a
// BITMAPINFOHEADER for video), at position 0.
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, const void* lpFormat, LONG cbFormat);

// Writes `lSamples` (1) frames of `cbBuffer` bytes at position `lStart`.
HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, const void* lpBuffer,
                       LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten);

// Operations of our layer beyond the system's library, for writing the
// movie while recording, when its rate is known only at the end.
//
// Whether the rate can be set after frames were written: true here. The
// system's library cannot (vfw_system.h says false there).
inline constexpr bool kCanRewriteRate = true;

// Appends, at `lStart` (the stream's length, as AVIStreamWrite), a frame
// that an encoder of the stream's codec made on its own (several may encode
// a movie's frames at once, each on its thread). On a compressing stream
// the frame is first made to state its place in the stream in the codec's
// own bitstream, as the stream's codec would have (VideoCodec::
// PlaceInStream), which may change its length; a raw stream stores it as
// it is.
HRESULT AVIStreamWriteEncoded(PAVISTREAM pavi, LONG lStart, std::vector<uint8_t>& frame,
                              DWORD dwFlags);

// Sets the stream's rate to rate / scale frames per second, also for the
// frames already written: the headers are rewritten in place. On a
// compressing stream, so is the rate its codec states inside the frames it
// wrote, where it is below the new one (a reader takes the container's
// rate when the bitstream's is above it). AVIERR_BADPARAM when either is 0.
HRESULT AVIStreamSetRate(PAVISTREAM pavi, DWORD rate, DWORD scale);

// Makes every frame written so far durable, and the file readable up to
// them by any reader were it cut off right after (RiffMuxer::Flush).
// AVIERR_FILEWRITE, with the cause as the thread's detail ("cannot flush
// <path>: <system error>"), when the system could not; the file then takes
// no more frames, and its last release completes it around the frames
// before.
HRESULT AVIStreamFlush(PAVISTREAM pavi);

// Drop one reference; the last release of the file (after its streams)
// completes and closes the AVI file. Return the references left. A release
// cannot fail, so when completing the file fails (a full disk, a size limit,
// a failed close), the last release says why through SetLastErrorDetail
// (error_detail.h), never with an empty text; otherwise the thread's detail
// is left as it was, so a caller clears it first to tell the two apart.
ULONG AVIStreamRelease(PAVISTREAM pavi);
ULONG AVIFileRelease(PAVIFILE pfile);

}  // namespace tlvr::vfw

#endif  // TLVR_SYSTEM_VFW
