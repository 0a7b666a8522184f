// The adapters of vfw_system.h: each calls the system's operation and, when
// it fails, leaves the reason in words as the thread's detail.

#include <cstdio>
#include <optional>
#include <string>

#include "movie/vfw/error_detail.h"
#include "movie/vfw/utf16.h"
#include "movie/vfw/vfw.h"
#include "platform/os/windows_text.h"

namespace tlvr::vfw {
namespace {

// One row of the table below: AviErrorText prints `meaning` first, then `name` in parentheses.
struct AviErrorName {
  HRESULT code;
  const char* name;
  const char* meaning;
};

constexpr AviErrorName kAviErrors[] = {
    {AVIERR_UNSUPPORTED, "AVIERR_UNSUPPORTED", "not supported"},
    {AVIERR_BADFORMAT, "AVIERR_BADFORMAT", "the format is not accepted"},
    {AVIERR_MEMORY, "AVIERR_MEMORY", "out of memory"},
    {AVIERR_INTERNAL, "AVIERR_INTERNAL", "internal error"},
    {AVIERR_BADFLAGS, "AVIERR_BADFLAGS", "bad flags"},
    {AVIERR_BADPARAM, "AVIERR_BADPARAM", "bad parameter"},
    {AVIERR_BADSIZE, "AVIERR_BADSIZE", "bad size"},
    {AVIERR_BADHANDLE, "AVIERR_BADHANDLE", "bad handle"},
    {AVIERR_FILEREAD, "AVIERR_FILEREAD", "the file cannot be read"},
    {AVIERR_FILEWRITE, "AVIERR_FILEWRITE", "the file cannot be written"},
    {AVIERR_FILEOPEN, "AVIERR_FILEOPEN", "the file cannot be opened"},
    {AVIERR_COMPRESSOR, "AVIERR_COMPRESSOR", "the compressor failed"},
    {AVIERR_NOCOMPRESSOR, "AVIERR_NOCOMPRESSOR", "no compressor for it is installed"},
    {AVIERR_READONLY, "AVIERR_READONLY", "the file is read-only"},
    {AVIERR_NODATA, "AVIERR_NODATA", "no data"},
    {AVIERR_BUFFERTOOSMALL, "AVIERR_BUFFERTOOSMALL", "the buffer is too small"},
    {AVIERR_CANTCOMPRESS, "AVIERR_CANTCOMPRESS", "the frame cannot be compressed"},
    {AVIERR_USERABORT, "AVIERR_USERABORT", "stopped by the user"},
    {AVIERR_ERROR, "AVIERR_ERROR", "unknown error"},
};

// "no compressor for it is installed (AVIERR_NOCOMPRESSOR)" for the
// library's own codes; the system's text and the code for the others.
std::string AviErrorText(HRESULT hr) {
  // The search is linear and the first match wins; a code without a row falls through to the
  // system's text.
  for (const AviErrorName& error : kAviErrors) {
    if (error.code == hr) return std::string(error.meaning) + " (" + error.name + ")";
  }
  char code[16];
  // The cast makes the negative HRESULT print as its bit pattern, so E_FAIL gives 0x80004005: ten
  // characters and a terminator, within the 16 of the buffer.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return Win32ErrorText(static_cast<unsigned long>(hr)) + " (" + code + ")";
}

// 'xvid', or the hexadecimal value when its bytes are not all printable.
std::string FourCcText(DWORD fourcc) {
  std::string text = "'";
  // Starts at the lowest byte because MKFOURCC puts the first character there, so the text reads
  // in the usual order.
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((fourcc >> shift) & 0xFF);
    // Where char is signed, bytes from 0x80 up are negative and caught by the first test; where it
    // is unsigned, the second catches them. A zero code is not printable either and comes out as
    // 0x00000000.
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(fourcc));
      return hex;
    }
    text += c;
  }
  return text + "'";
}

// Passes `hr` through unchanged, so an adapter can return the result directly. `action` must read
// on after "cannot", and a success leaves the thread's earlier detail in place.
HRESULT Noted(HRESULT hr, const std::string& action) {
  if (FAILED(hr)) SetLastErrorDetail("cannot " + action + ": " + AviErrorText(hr));
  return hr;
}

}  // namespace

HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, UINT uMode, const void* lpHandler) {
  // The reinterpret_cast of the name below depends on both character types having the same size.
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 file names on Windows");
  // The leading :: selects the system's function; without it the call could resolve to this
  // adapter again. The const_cast is there because the system declares the handler parameter as
  // non-const.
  const HRESULT hr = ::AVIFileOpenW(ppfile, reinterpret_cast<const wchar_t*>(szFile), uMode,
                                    static_cast<CLSID*>(const_cast<void*>(lpHandler)));
  if (FAILED(hr)) {
    // The name is converted only for the message. A null name, or one with a lone surrogate, has
    // no UTF-8 form, and the message then says "the movie file".
    const std::optional<std::string> name =
        szFile == nullptr ? std::nullopt : Utf8FromUtf16(szFile);
    Noted(hr, "create " + name.value_or("the movie file"));
  }
  return hr;
}

// The const_cast only bridges the system's non-const parameter; `psi` is taken here as input
// alone.
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi) {
  return Noted(::AVIFileCreateStreamA(pfile, ppavi, const_cast<AVISTREAMINFOA*>(psi)),
               "add a video stream to the movie file");
}

HRESULT AVIFileWriteData(PAVIFILE pfile, DWORD ckid, const void* lpData, LONG cbData) {
  return Noted(::AVIFileWriteData(pfile, ckid, const_cast<void*>(lpData), cbData),
               "write data of its own into the movie file");
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource,
                                const AVICOMPRESSOPTIONS* lpOptions, const void* pclsidHandler) {
  const HRESULT hr =
      ::AVIMakeCompressedStream(ppsCompressed, psSource, const_cast<AVICOMPRESSOPTIONS*>(lpOptions),
                                static_cast<CLSID*>(const_cast<void*>(pclsidHandler)));
  // Null options still reach the system call above; this test only keeps the message from
  // dereferencing them.
  const std::string codec = lpOptions == nullptr ? "its codec" : FourCcText(lpOptions->fccHandler);
  return Noted(hr, "compress with " + codec);
}

HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, const void* lpFormat, LONG cbFormat) {
  return Noted(::AVIStreamSetFormat(pavi, lPos, const_cast<void*>(lpFormat), cbFormat),
               "set the frame format");
}

HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, const void* lpBuffer,
                       LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten) {
  const HRESULT hr = ::AVIStreamWrite(pavi, lStart, lSamples, const_cast<void*>(lpBuffer), cbBuffer,
                                      dwFlags, plSampWritten, plBytesWritten);
  // The position identifies the frame in the message: lStart 12 gives "cannot write frame 12:
  // ...". The two output counts are left to the system's function.
  return Noted(hr, "write frame " + std::to_string(lStart));
}

// Refuses without looking at its arguments, so `frame` keeps its contents. Passing the code
// through Noted sets a detail as well, just as for a failure of the system's own.
HRESULT AVIStreamWriteEncoded(PAVISTREAM, LONG, std::vector<uint8_t>&, DWORD) {
  return Noted(AVIERR_UNSUPPORTED, "write a frame encoded beside the stream");
}

HRESULT AVIStreamSetRate(PAVISTREAM, DWORD, DWORD) {
  return Noted(AVIERR_UNSUPPORTED, "set the frame rate of a movie already written");
}

// Nothing is written out here; the caller gets a failure code and the detail "cannot flush a movie
// file being written: not supported (AVIERR_UNSUPPORTED)".
HRESULT AVIStreamFlush(PAVISTREAM) {
  return Noted(AVIERR_UNSUPPORTED, "flush a movie file being written");
}

}  // namespace tlvr::vfw
