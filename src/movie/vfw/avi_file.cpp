// The AVIFile operations over our reference-counted file and stream objects.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "movie/vfw/avi_objects.h"
#include "movie/vfw/error_detail.h"
#include "movie/vfw/utf16.h"
#include "movie/vfw/vfw.h"

namespace tlvr::vfw {
namespace {

constexpr DWORD kChunkUncompressed = MKFOURCC('0', '0', 'd', 'b');
constexpr DWORD kChunkCompressed = MKFOURCC('0', '0', 'd', 'c');

std::optional<BITMAPINFOHEADER> ReadBitmapHeader(std::span<const uint8_t> format) {
  if (format.size() < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  BITMAPINFOHEADER header;
  std::memcpy(&header, format.data(), sizeof(header));
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > format.size()) {
    return std::nullopt;
  }
  return header;
}

}  // namespace

// ---- file ---------------------------------------------------------------------

AviFileObject::AviFileObject(std::unique_ptr<RiffMuxer> muxer) : muxer_(std::move(muxer)) {}

ULONG AviFileObject::Release() {
  if (--refs_ > 0) return refs_;
  // The last release has no way to return a failure, as with the library we
  // stand in for; the trailer leaves the cause as the thread's detail, which
  // is how the caller learns that the file could not be completed.
  muxer_->WriteTrailer();
  delete this;
  return 0;
}

// ---- streams ------------------------------------------------------------------

ULONG AviStreamObject::Release() {
  if (--refs_ > 0) return refs_;
  delete this;
  return 0;
}

RawStream::RawStream(AviFileObject* file, const AVISTREAMINFOA& info) : file_(file), info_(info) {
  file_->AddRef();
  file_->SetHasStream();
  file_->Muxer().SetStreamHeader(info_);
}

RawStream::~RawStream() {
  file_->Release();
}

HRESULT RawStream::SetFormat(std::span<const uint8_t> format) {
  const std::optional<BITMAPINFOHEADER> header = ReadBitmapHeader(format);
  if (!header) return AVIERR_BADFORMAT;
  // The format goes into the file's header, which is written once.
  if (file_->Muxer().HeaderWritten()) return AVIERR_UNSUPPORTED;
  const DWORD chunkId = header->biCompression == BI_RGB ? kChunkUncompressed : kChunkCompressed;
  return file_->Muxer().WriteHeader(format, chunkId);
}

HRESULT RawStream::Write(std::span<const uint8_t> frame, DWORD flags) {
  return file_->Muxer().WriteFrame(frame, (flags & AVIIF_KEYFRAME) != 0);
}

HRESULT RawStream::WriteEncoded(std::vector<uint8_t>& frame, DWORD flags) {
  return Write(frame, flags);  // stored as it is
}

LONG RawStream::Length() const {
  return static_cast<LONG>(file_->Muxer().FramesWritten());
}

HRESULT RawStream::SetRate(DWORD rate, DWORD scale) {
  const HRESULT hr = file_->Muxer().SetRate(rate, scale);
  if (SUCCEEDED(hr)) {
    info_.dwRate = rate;
    info_.dwScale = scale;
  }
  return hr;
}

HRESULT RawStream::Flush() {
  return file_->Muxer().Flush();
}

HRESULT RawStream::Overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  return file_->Muxer().Overwrite(offset, bytes);
}

uint64_t RawStream::LastFrameDataAt() const {
  return file_->Muxer().LastFrameDataAt();
}

CompressedStream::CompressedStream(AviStreamObject* source, std::unique_ptr<VideoCodec> codec)
    : source_(source), codec_(std::move(codec)) {
  source_->AddRef();
}

CompressedStream::~CompressedStream() {
  codec_.reset();
  source_->Release();
}

HRESULT CompressedStream::SetFormat(std::span<const uint8_t> format) {
  const std::optional<BITMAPINFOHEADER> header = ReadBitmapHeader(format);
  if (!header) return AVIERR_BADFORMAT;
  if (begun_) return AVIERR_UNSUPPORTED;
  std::vector<uint8_t> stored;
  if (!codec_->Begin(*header, source_->Info().dwQuality, stored)) return AVIERR_BADFORMAT;
  if (HRESULT hr = source_->SetFormat(stored); FAILED(hr)) return hr;
  begun_ = true;
  return S_OK;
}

HRESULT CompressedStream::Write(std::span<const uint8_t> frame, DWORD /*flags*/) {
  if (!begun_) return AVIERR_BADFORMAT;
  std::span<const uint8_t> encoded;
  bool keyFrame = false;
  if (!codec_->Encode(frame, encoded, keyFrame)) return AVIERR_BADFORMAT;
  ++encodedHere_;
  // While every frame went through this codec, its own count is each
  // frame's place already.
  if (encodedHere_ == static_cast<uint64_t>(Length()) + 1) return Store(encoded, keyFrame);
  std::vector<uint8_t> placed(encoded.begin(), encoded.end());
  return WriteEncoded(placed, keyFrame ? AVIIF_KEYFRAME : 0);
}

HRESULT CompressedStream::WriteEncoded(std::vector<uint8_t>& frame, DWORD flags) {
  if (!begun_) return AVIERR_BADFORMAT;
  // A frame that cannot be placed is still a good picture: it keeps the
  // time its own encoder stated, which players of the movie do not read.
  codec_->PlaceInStream(frame, static_cast<uint64_t>(Length()));
  return Store(frame, (flags & AVIIF_KEYFRAME) != 0);
}

HRESULT CompressedStream::Store(std::span<const uint8_t> encoded, bool keyFrame) {
  if (HRESULT hr = source_->Write(encoded, keyFrame ? AVIIF_KEYFRAME : 0); FAILED(hr)) return hr;
  NoteRateHead(encoded);
  return S_OK;
}

void CompressedStream::NoteRateHead(std::span<const uint8_t> encoded) {
  const size_t bytes = std::min(codec_->RateHeadBytes(encoded), encoded.size());
  if (bytes == 0) return;
  const std::span<const uint8_t> head = encoded.first(bytes);
  if (rateHeads_.empty() || !std::ranges::equal(rateHeads_.back().head, head)) {
    rateHeads_.push_back({{head.begin(), head.end()}, {}});
  }
  rateHeads_.back().offsets.push_back(source_->LastFrameDataAt());
}

HRESULT CompressedStream::SetRate(DWORD rate, DWORD scale) {
  // A rate the muxer refuses, with its reason, never reaches the codec.
  if (rate == 0 || scale == 0) return source_->SetRate(rate, scale);
  if (HRESULT hr = RewriteRateHeads(rate, scale); FAILED(hr)) return hr;
  return source_->SetRate(rate, scale);
}

// Each distinct head is rewritten once by the codec, all of them before the
// file is touched, so that a head the codec cannot read changes nothing.
// Heads that state a rate not below the new one are left as they are:
// readers then take the container's rate, and the stop touches no earlier
// frame, however long the movie.
HRESULT CompressedStream::RewriteRateHeads(DWORD rate, DWORD scale) {
  std::vector<std::optional<std::vector<uint8_t>>> rewritten(rateHeads_.size());
  for (size_t i = 0; i < rateHeads_.size(); ++i) {
    if (codec_->StatesRateAtLeast(rateHeads_[i].head, rate, scale)) continue;
    rewritten[i] = rateHeads_[i].head;
    if (!codec_->RewriteRate(*rewritten[i], rate, scale)) {
      SetLastErrorDetail(
          "cannot set the frame rate in frame data already written: the codec "
          "cannot read its start");
      return AVIERR_BADFORMAT;
    }
  }
  for (size_t i = 0; i < rateHeads_.size(); ++i) {
    if (!rewritten[i]) continue;
    for (uint64_t offset : rateHeads_[i].offsets) {
      if (HRESULT hr = source_->Overwrite(offset, *rewritten[i]); FAILED(hr)) return hr;
    }
    rateHeads_[i].head = std::move(*rewritten[i]);
  }
  return S_OK;
}

// ---- the operations -------------------------------------------------------------

void AVIFileInit() {}  // nothing to set up: codecs are found when asked for

void AVIFileExit() {}  // nothing was set up

HRESULT AVIFileOpenW(PAVIFILE* ppfile, const char16_t* szFile, UINT uMode, const void* lpHandler) {
  if (ppfile == nullptr) return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (szFile == nullptr || lpHandler != nullptr) return AVIERR_BADPARAM;
  // Only writing a new movie is supported.
  if ((uMode & (OF_WRITE | OF_CREATE)) != (OF_WRITE | OF_CREATE)) return AVIERR_UNSUPPORTED;
  const std::optional<std::string> path = Utf8FromUtf16(szFile);
  if (!path || path->empty()) {
    SetLastErrorDetail(path ? "cannot create a movie file without a name"
                            : "cannot create a movie file whose name is not valid UTF-16");
    return AVIERR_FILEOPEN;
  }
  std::unique_ptr<RiffMuxer> muxer;
  if (HRESULT hr = RiffMuxer::Create(*path, muxer); FAILED(hr)) return hr;
  *ppfile = new AviFileObject(std::move(muxer));
  return S_OK;
}

HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, const AVISTREAMINFOA* psi) {
  if (ppavi == nullptr) return AVIERR_BADPARAM;
  *ppavi = nullptr;
  if (pfile == nullptr || psi == nullptr) return AVIERR_BADPARAM;
  if (psi->fccType != streamtypeVIDEO || pfile->HasStream()) return AVIERR_UNSUPPORTED;
  *ppavi = new RawStream(pfile, *psi);
  return S_OK;
}

HRESULT AVIFileWriteData(PAVIFILE pfile, DWORD ckid, const void* lpData, LONG cbData) {
  if (pfile == nullptr || cbData < 0 || (lpData == nullptr && cbData > 0)) return AVIERR_BADPARAM;
  return pfile->Muxer().AddHeaderChunk(
      ckid, {static_cast<const uint8_t*>(lpData), static_cast<size_t>(cbData)});
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM psSource,
                                const AVICOMPRESSOPTIONS* lpOptions, const void* pclsidHandler) {
  if (ppsCompressed == nullptr) return AVIERR_BADPARAM;
  *ppsCompressed = nullptr;
  if (psSource == nullptr || lpOptions == nullptr || pclsidHandler != nullptr) {
    return AVIERR_BADPARAM;
  }
  std::unique_ptr<VideoCodec> codec = OpenVideoCodec(lpOptions->fccHandler);
  if (!codec) return AVIERR_NOCOMPRESSOR;
  *ppsCompressed = new CompressedStream(psSource, std::move(codec));
  return S_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, const void* lpFormat, LONG cbFormat) {
  if (pavi == nullptr || lpFormat == nullptr || cbFormat <= 0) return AVIERR_BADPARAM;
  if (lPos != 0) return AVIERR_UNSUPPORTED;  // one format for the whole stream
  return pavi->SetFormat({static_cast<const uint8_t*>(lpFormat), static_cast<size_t>(cbFormat)});
}

HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, const void* lpBuffer,
                       LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten) {
  if (plSampWritten != nullptr) *plSampWritten = 0;
  if (plBytesWritten != nullptr) *plBytesWritten = 0;
  if (pavi == nullptr || lpBuffer == nullptr || cbBuffer < 0 || lSamples != 1) {
    return AVIERR_BADPARAM;
  }
  // Frames are appended; a movie has no gaps.
  if (lStart != pavi->Length()) return AVIERR_BADPARAM;
  const HRESULT hr =
      pavi->Write({static_cast<const uint8_t*>(lpBuffer), static_cast<size_t>(cbBuffer)}, dwFlags);
  if (FAILED(hr)) return hr;
  if (plSampWritten != nullptr) *plSampWritten = 1;
  if (plBytesWritten != nullptr) *plBytesWritten = cbBuffer;
  return S_OK;
}

HRESULT AVIStreamWriteEncoded(PAVISTREAM pavi, LONG lStart, std::vector<uint8_t>& frame,
                              DWORD dwFlags) {
  if (pavi == nullptr) return AVIERR_BADPARAM;
  if (lStart != pavi->Length()) return AVIERR_BADPARAM;  // appended, as AVIStreamWrite
  return pavi->WriteEncoded(frame, dwFlags);
}

HRESULT AVIStreamSetRate(PAVISTREAM pavi, DWORD rate, DWORD scale) {
  if (pavi == nullptr) return AVIERR_BADPARAM;
  return pavi->SetRate(rate, scale);
}

HRESULT AVIStreamFlush(PAVISTREAM pavi) {
  if (pavi == nullptr) return AVIERR_BADPARAM;
  return pavi->Flush();
}

ULONG AVIStreamRelease(PAVISTREAM pavi) {
  return pavi == nullptr ? 0 : pavi->Release();
}

ULONG AVIFileRelease(PAVIFILE pfile) {
  return pfile == nullptr ? 0 : pfile->Release();
}

}  // namespace tlvr::vfw
