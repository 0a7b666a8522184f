#pragma once

// The reference-counted objects behind PAVIFILE and PAVISTREAM.
//
// A file owns the muxer. A raw stream holds a reference to its file and
// writes frames to the muxer as they come; a compressed stream holds a
// reference to the raw stream beneath it and runs each frame through its
// codec first; when the codec states the rate in its frames, it also notes
// where, so that a rate set later reaches those frames too. The last
// release of the file (its streams go first, since
// they hold it) writes the trailer and closes the file; when that fails, it
// leaves the cause through SetLastErrorDetail on the calling thread.
//
// Thread safety: none; the objects of one file are used from one thread at a
// time (reference counts are plain integers).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "movie/vfw/codec.h"
#include "movie/vfw/riff_muxer.h"
#include "movie/vfw/vfw.h"

namespace tlvr::vfw {

class AviFileObject {
 public:
  explicit AviFileObject(std::unique_ptr<RiffMuxer> muxer);
  AviFileObject(const AviFileObject&) = delete;
  AviFileObject& operator=(const AviFileObject&) = delete;

  ULONG AddRef() { return ++refs_; }
  // Drops one reference; the last completes and closes the file and deletes
  // this object. A release has no result to fail with, so when completing
  // the file fails, the last release leaves a detail (never empty) through
  // SetLastErrorDetail, and otherwise leaves the thread's detail alone.
  ULONG Release();

  RiffMuxer& Muxer() { return *muxer_; }
  // The one video stream a file may have.
  bool HasStream() const { return hasStream_; }
  void SetHasStream() { hasStream_ = true; }

 private:
  ~AviFileObject() = default;

  ULONG refs_ = 1;
  bool hasStream_ = false;
  std::unique_ptr<RiffMuxer> muxer_;
};

class AviStreamObject {
 public:
  AviStreamObject(const AviStreamObject&) = delete;
  AviStreamObject& operator=(const AviStreamObject&) = delete;

  ULONG AddRef() { return ++refs_; }
  // Drops one reference; the last deletes the stream, which releases what it
  // holds (its file or its source stream).
  ULONG Release();

  // The frame format, a BITMAPINFOHEADER possibly followed by more bytes.
  virtual HRESULT SetFormat(std::span<const uint8_t> format) = 0;
  // Appends one frame; `flags` may hold AVIIF_KEYFRAME.
  virtual HRESULT Write(std::span<const uint8_t> frame, DWORD flags) = 0;
  // Appends one frame that an encoder of the stream's codec made already
  // (AVIStreamWriteEncoded); it may be changed to fit its place.
  virtual HRESULT WriteEncoded(std::vector<uint8_t>& frame, DWORD flags) = 0;
  // Frames written so far: the position of the next one.
  virtual LONG Length() const = 0;
  // The stream header the stream was created with, at the rate set last.
  virtual const AVISTREAMINFOA& Info() const = 0;
  // Sets the rate to rate / scale frames per second, for the frames already
  // written as well.
  virtual HRESULT SetRate(DWORD rate, DWORD scale) = 0;
  // Makes the frames written so far durable (RiffMuxer::Flush).
  virtual HRESULT Flush() = 0;
  // Rewrites bytes inside frames already stored (RiffMuxer::Overwrite).
  virtual HRESULT Overwrite(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  // The file offset of the stored data of the frame written last.
  virtual uint64_t LastFrameDataAt() const = 0;

 protected:
  AviStreamObject() = default;
  virtual ~AviStreamObject() = default;

 private:
  ULONG refs_ = 1;
};

// The stream as stored in the file.
class RawStream final : public AviStreamObject {
 public:
  RawStream(AviFileObject* file, const AVISTREAMINFOA& info);
  ~RawStream() override;

  HRESULT SetFormat(std::span<const uint8_t> format) override;
  HRESULT Write(std::span<const uint8_t> frame, DWORD flags) override;
  HRESULT WriteEncoded(std::vector<uint8_t>& frame, DWORD flags) override;
  LONG Length() const override;
  const AVISTREAMINFOA& Info() const override { return info_; }
  HRESULT SetRate(DWORD rate, DWORD scale) override;
  HRESULT Flush() override;
  HRESULT Overwrite(uint64_t offset, std::span<const uint8_t> bytes) override;
  uint64_t LastFrameDataAt() const override;

 private:
  AviFileObject* file_;  // one reference held
  AVISTREAMINFOA info_;
};

// A stream that compresses every frame with its codec before writing it to
// the stream beneath.
class CompressedStream final : public AviStreamObject {
 public:
  CompressedStream(AviStreamObject* source, std::unique_ptr<VideoCodec> codec);
  ~CompressedStream() override;

  // Starts the codec for frames of this format and gives the stream beneath
  // the codec's stored format.
  HRESULT SetFormat(std::span<const uint8_t> format) override;
  HRESULT Write(std::span<const uint8_t> frame, DWORD flags) override;
  // Places the frame in the stream (VideoCodec::PlaceInStream) and stores it.
  HRESULT WriteEncoded(std::vector<uint8_t>& frame, DWORD flags) override;
  LONG Length() const override { return source_->Length(); }
  const AVISTREAMINFOA& Info() const override { return source_->Info(); }
  // Rewrites the rate the codec stated in the frames already written, where
  // it is below the new one, then sets it in the stream beneath.
  // AVIERR_BADFORMAT, changing nothing, when the codec cannot read one of
  // those frames' starts.
  HRESULT SetRate(DWORD rate, DWORD scale) override;
  HRESULT Flush() override { return source_->Flush(); }
  HRESULT Overwrite(uint64_t offset, std::span<const uint8_t> bytes) override {
    return source_->Overwrite(offset, bytes);
  }
  uint64_t LastFrameDataAt() const override { return source_->LastFrameDataAt(); }

 private:
  // Frames in a row whose leading bytes that state the rate are the same:
  // one copy of those bytes and where each frame's data starts in the file.
  // A codec repeats the same head, so memory grows by an offset per frame.
  struct RateHeadGroup {
    std::vector<uint8_t> head;
    std::vector<uint64_t> offsets;
  };

  // Notes the head of the frame just written, when the codec states the
  // rate in it.
  void NoteRateHead(std::span<const uint8_t> encoded);
  HRESULT RewriteRateHeads(DWORD rate, DWORD scale);
  // Writes an encoded frame to the stream beneath.
  HRESULT Store(std::span<const uint8_t> encoded, bool keyFrame);

  AviStreamObject* source_;  // one reference held
  std::unique_ptr<VideoCodec> codec_;
  bool begun_ = false;
  uint64_t encodedHere_ = 0;  // frames this stream's own codec encoded
  std::vector<RateHeadGroup> rateHeads_;
};

}  // namespace tlvr::vfw
