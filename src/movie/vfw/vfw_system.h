#pragma once

// The names of vfw.h taken from the system's Video for Windows (avifil32),
// for a Windows build configured with TLVR_SYSTEM_VFW. Included by vfw.h
// only; the movie writer's source is the same for both.
//
// Types, constants and most operations are the system's own, brought into
// tlvr::vfw. Thin adapters stand where our declarations differ:
// - AVIFileOpenW takes the file name as char16_t, the system as wchar_t:
//   the same 16-bit UTF-16 units on Windows.
// - AVIStreamWrite, AVIStreamSetFormat, AVIFileCreateStreamA,
//   AVIFileWriteData and AVIMakeCompressedStream take what they only read
//   as const.
// - AVIStreamSetRate and AVIStreamFlush, ours alone, are refused.
// - The system's operations say what failed with an HRESULT alone. The
//   adapters put a failure into words as the thread's detail
//   (error_detail.h), e.g. "cannot compress with 'xvid': no compressor for
//   it is installed (AVIERR_NOCOMPRESSOR)". The last release of a file has
//   no way to say that completing it failed, so it never sets a detail.
//
// Callers write the operations as vfw::AVIStreamWrite(...): the system's
// interfaces are global types, so an unqualified call would also find the
// system's own function by argument-dependent lookup, which takes the same
// arguments and would be chosen over the adapter or tie with it.
//
// S_OK, E_FAIL and MKFOURCC are macros in the system's headers, and a macro
// cannot be named as vfw::S_OK; here they become a constant and a function
// of the same values, global as the macros were.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <vector>

#include <windows.h>
// windows.h comes first: vfw.h relies on its types.
#include <vfw.h>

namespace tlvr::vfw::system_macros {
constexpr ::HRESULT kOk = S_OK;
constexpr ::HRESULT kFail = E_FAIL;
}  // namespace tlvr::vfw::system_macros

#undef S_OK
#undef E_FAIL
#undef MKFOURCC

constexpr ::HRESULT S_OK = tlvr::vfw::system_macros::kOk;
constexpr ::HRESULT E_FAIL = tlvr::vfw::system_macros::kFail;

// A FourCC: four 8-bit characters, the first in the lowest byte.
constexpr ::DWORD MKFOURCC(char ch0, char ch1, char ch2, char ch3) {
  return static_cast<::DWORD>(static_cast<::BYTE>(ch0)) |
         (static_cast<::DWORD>(static_cast<::BYTE>(ch1)) << 8) |
         (static_cast<::DWORD>(static_cast<::BYTE>(ch2)) << 16) |
         (static_cast<::DWORD>(static_cast<::BYTE>(ch3)) << 24);
}

namespace tlvr::vfw {

using ::BYTE;
using ::DWORD;
using ::HRESULT;
using ::LONG;
using ::UINT;
using ::ULONG;
using ::WORD;

using ::E_FAIL;
using ::MKFOURCC;
using ::S_OK;

using ::AVICOMPRESSOPTIONS;
using ::AVISTREAMINFOA;
using ::BITMAPINFO;
using ::BITMAPINFOHEADER;
using ::PAVIFILE;
using ::PAVISTREAM;
using ::RECT;
using ::RGBQUAD;

using ::AVIFileExit;
using ::AVIFileInit;
using ::AVIFileRelease;
using ::AVIStreamRelease;

HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, UINT uMode, const void* lpHandler);
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi);
HRESULT AVIFileWriteData(PAVIFILE pfile, DWORD ckid, const void* lpData, LONG cbData);
HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource,
                                const AVICOMPRESSOPTIONS* lpOptions, const void* pclsidHandler);
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, const void* lpFormat, LONG cbFormat);
HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, const void* lpBuffer,
                       LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten);

// Our layer's operations beyond the system's library (see vfw.h). The
// system's library cannot rewrite the rate once frames were written, nor
// sync a file it holds open: both fail with AVIERR_UNSUPPORTED and a
// detail, and this build makes the movie once the recording has stopped.
inline constexpr bool kCanRewriteRate = false;
HRESULT AVIStreamWriteEncoded(PAVISTREAM pavi, LONG lStart, std::vector<uint8_t>& frame,
                              DWORD dwFlags);
HRESULT AVIStreamSetRate(PAVISTREAM pavi, DWORD rate, DWORD scale);
HRESULT AVIStreamFlush(PAVISTREAM pavi);

}  // namespace tlvr::vfw
