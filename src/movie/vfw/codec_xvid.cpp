#include "movie/vfw/codec_xvid.h"

#include <xvid.h>  // structure layouts and constants only; nothing is linked

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "movie/vfw/error_detail.h"
#include "movie/vfw/mpeg4_vol.h"
#include "movie/vfw/mpeg4_vop_time.h"
#include "platform/image/bitmap.h"
#include "platform/os/shared_library.h"

namespace tlvr::vfw {
namespace {

constexpr DWORD kFourccXVID = MKFOURCC('X', 'V', 'I', 'D');
constexpr DWORD kDefaultQuality = 0xFFFFFFFFu;

// No optional intra tools. Measured on screen content, every frame intra:
// trellis quantization and rate-distortion mode decision change no byte of
// the output, and high-quality AC prediction saves 0.1% of the size for
// about a third of the speed.
constexpr int kVopFlags = 0;

// H.263 quantization: at the same quantizer it keeps text 2.5 dB cleaner
// than the MPEG matrix, for 15% more bytes.
constexpr int kVolFlags = 0;

// The time base the encoder is made with, before the movie's rate is known;
// RewriteRate later writes the rate over it in each stored frame. Its
// resolution, 2^15 + 1, is the lowest whose time increments take 16 bits,
// so every resolution up to 65535 fits the same fields, and the frames'
// own time increments (below 32769) stay valid under any of them. The two
// share no factor, which libxvidcore would divide out (a pair above 65535 it
// would scale down); 32769 / 1081 is about 30.3 frames a second.
constexpr uint32_t kPlaceholderResolution = 32769;
constexpr uint32_t kPlaceholderIncrement = 1081;

using XvidEntry = int (*)(void* handle, int opt, void* param1, void* param2);

// One loaded and initialised libxvidcore.
struct XvidLibrary {
  std::unique_ptr<SharedLibrary> handle;
  XvidEntry encore = nullptr;
};

std::mutex gLibraryMutex;
std::string gLibraryName = XvidLibraryName();
std::shared_ptr<const XvidLibrary> gLibrary;  // loaded from gLibraryName

// What a negative return of the library's entry points (XVID_ERR_*) means.
const char* XvidErrorMeaning(int code) {
  switch (code) {
    case XVID_ERR_FAIL:
      return "general fault";
    case XVID_ERR_MEMORY:
      return "out of memory";
    case XVID_ERR_FORMAT:
      return "bad format";
    case XVID_ERR_VERSION:
      return "structure version not supported";
    case XVID_ERR_END:
      return "end of stream";
    default:
      return "unknown error";
  }
}

void SetXvidErrorDetail(int code, const std::string& context) {
  SetLastErrorDetail("Xvid encoder error " + std::to_string(code) + " (" + XvidErrorMeaning(code) +
                     ") " + context);
}

// The entry point `symbol` of a loaded library; nullptr, with the reason as
// this thread's error detail, when it has none.
XvidEntry FindEntry(const SharedLibrary& library, const char* symbol, const std::string& name) {
  const auto entry = reinterpret_cast<XvidEntry>(library.Symbol(symbol));
  if (entry == nullptr) SetLastErrorDetail("cannot use " + name + ": it has no " + symbol);
  return entry;
}

// The library loaded from `name` and initialised; nullptr, with the reason
// as this thread's error detail, when that fails.
std::shared_ptr<const XvidLibrary> LoadXvidLibrary(const std::string& name) {
  auto library = std::make_shared<XvidLibrary>();
  std::string reason;
  library->handle = SharedLibrary::Load(name, &reason);
  if (!library->handle) {
    SetLastErrorDetail("cannot load " + name + ": " + reason);
    return nullptr;
  }
  const XvidEntry global = FindEntry(*library->handle, "xvid_global", name);
  library->encore = FindEntry(*library->handle, "xvid_encore", name);
  if (global == nullptr || library->encore == nullptr) return nullptr;

  xvid_gbl_init_t init;
  std::memset(&init, 0, sizeof init);
  init.version = XVID_VERSION;  // cpu_flags 0: let the library detect the CPU
  const int result = global(nullptr, XVID_GBL_INIT, &init, nullptr);
  if (result < 0) {
    SetLastErrorDetail("Xvid library error " + std::to_string(result) + " (" +
                       XvidErrorMeaning(result) + ") initialising " + name);
    return nullptr;
  }
  return library;
}

// The library, loading it on first use. A failed load is retried on the
// next call: it costs one load and keeps no state.
std::shared_ptr<const XvidLibrary> AcquireXvidLibrary() {
  std::lock_guard lock(gLibraryMutex);
  if (!gLibrary) gLibrary = LoadXvidLibrary(gLibraryName);
  return gLibrary;
}

struct EncoderDestroyer {
  XvidEntry encore = nullptr;
  void operator()(void* handle) const { encore(handle, XVID_ENC_DESTROY, nullptr, nullptr); }
};
using EncoderHandle = std::unique_ptr<void, EncoderDestroyer>;

// Room for the largest intra frame: every coefficient of every 8x8 block
// coded with the longest escape code (30 bits) is 5.6 bytes per pixel of the
// macroblock-aligned picture; headers fit in the slack.
size_t OutputCapacity(int width, int height) {
  const size_t alignedWidth = (static_cast<size_t>(width) + 15) / 16 * 16;
  const size_t alignedHeight = (static_cast<size_t>(height) + 15) / 16 * 16;
  return alignedWidth * alignedHeight * 6 + 65536;
}

// The side the encoder is given for a picture side: libxvidcore refuses odd
// sizes, so an odd side is coded one pixel longer and the stream's headers
// then give the true size (see mpeg4_vol.h).
int CodedSide(int side) {
  return side + (side & 1);
}

// A FourCC as its four letters when they are printable, else as a number.
std::string CompressionName(DWORD compression) {
  std::string letters;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((compression >> shift) & 0xFF);
    if (c < ' ' || c > '~') return std::to_string(compression);
    letters += c;
  }
  return "'" + letters + "'";
}

// True when the codec takes frames in `input`; otherwise false, with what it
// cannot take as this thread's error detail.
bool TakesInput(const BITMAPINFOHEADER& input) {
  if (input.biCompression != BI_RGB) {
    SetLastErrorDetail("Xvid takes uncompressed RGB frames, not compression " +
                       CompressionName(input.biCompression));
    return false;
  }
  if (input.biBitCount != 24 && input.biBitCount != 32) {
    SetLastErrorDetail("Xvid takes frames of 24 or 32 bits per pixel, not " +
                       std::to_string(input.biBitCount));
    return false;
  }
  const std::string size = std::to_string(input.biWidth) + " x " + std::to_string(input.biHeight);
  if (input.biWidth <= 0 || input.biHeight <= 0) {
    SetLastErrorDetail("Xvid takes bottom-up frames of a positive width and height, not " + size);
    return false;
  }
  if (input.biWidth > kMaxVolPictureSide || input.biHeight > kMaxVolPictureSide) {
    SetLastErrorDetail("Xvid takes frames of up to " + std::to_string(kMaxVolPictureSide) +
                       " pixels a side, not " + size);
    return false;
  }
  return true;
}

class XvidCodec final : public VideoCodec {
 public:
  explicit XvidCodec(std::shared_ptr<const XvidLibrary> library) : library_(std::move(library)) {}

  bool Begin(const BITMAPINFOHEADER& input, DWORD quality,
             std::vector<uint8_t>& storedFormat) override {
    encoder_.reset();
    begun_ = false;
    if (!TakesInput(input)) return false;
    width_ = input.biWidth;
    height_ = input.biHeight;
    codedWidth_ = CodedSide(width_);
    codedHeight_ = CodedSide(height_);
    bitsPerPixel_ = input.biBitCount;
    quantizer_ = XvidQuantizerForQuality(quality);
    begun_ = true;
    StoreFormat(storedFormat);
    return true;
  }

  bool Encode(std::span<const uint8_t> frame, std::span<const uint8_t>& encoded,
              bool& keyFrame) override {
    if (!begun_) {
      SetLastErrorDetail("Xvid frame given before the codec was set up for a frame format");
      return false;
    }
    // Made at the first frame: a codec that only describes the stream, or
    // places frames other encoders made, holds no encoder's memory (some
    // 150 MB at 3840 x 2160).
    if (!encoder_ && !CreateEncoder()) return false;
    int stride = RowStride(frame.size());
    if (stride == 0) {
      SetLastErrorDetail("Xvid frame of " + std::to_string(frame.size()) +
                         " bytes is too short for " + std::to_string(width_) + " x " +
                         std::to_string(height_) + " pixels of " + std::to_string(bitsPerPixel_) +
                         " bits");
      return false;
    }
    // The library only reads the input, but its structure is not const.
    uint8_t* pixels = const_cast<uint8_t*>(frame.data());
    if (Padded()) {
      PadFrame(frame.data(), static_cast<size_t>(stride));
      pixels = padded_.data();
      stride = static_cast<int>(PaddedStride());
    }

    xvid_enc_frame_t xframe;
    std::memset(&xframe, 0, sizeof xframe);
    xframe.version = XVID_VERSION;
    xframe.vol_flags = kVolFlags;
    xframe.vop_flags = kVopFlags;
    xframe.type = XVID_TYPE_IVOP;
    xframe.quant = quantizer_;
    // Our rows run bottom-up; the library reads them top-down unless told.
    xframe.input.csp = (bitsPerPixel_ == 32 ? XVID_CSP_BGRA : XVID_CSP_BGR) | XVID_CSP_VFLIP;
    xframe.input.plane[0] = pixels;
    xframe.input.stride[0] = stride;
    xframe.bitstream = output_.get();
    xframe.length = static_cast<int>(outputCapacity_);

    const int bytes = library_->encore(encoder_.get(), XVID_ENC_ENCODE, &xframe, nullptr);
    if (bytes < 0) {
      SetXvidErrorDetail(bytes, "encoding a frame");
      return false;
    }
    // With no B-frames every call returns its own frame; 0 bytes would mean
    // the encoder held the frame back, which this setup never asks for.
    if (bytes == 0) {
      SetLastErrorDetail("Xvid encoder returned no frame");
      return false;
    }
    const std::span<uint8_t> stream(output_.get(), static_cast<size_t>(bytes));
    if (Padded() && SetVolPictureSize(stream, width_, height_) < 0) {
      SetLastErrorDetail("cannot write the picture size " + std::to_string(width_) + " x " +
                         std::to_string(height_) + " into the Xvid stream's header");
      return false;
    }
    encoded = stream;
    keyFrame = (xframe.out_flags & XVID_KEYFRAME) != 0;
    return true;
  }

  size_t RateHeadBytes(std::span<const uint8_t> frame) const override {
    // A frame whose headers cannot be read is still a good picture; it only
    // keeps the placeholder rate.
    const auto timeFields = FindVolTimeFields(frame);
    return timeFields ? VolTimeHeadBytes(*timeFields) : 0;
  }

  bool StatesRateAtLeast(std::span<const uint8_t> head, DWORD rate, DWORD scale) const override {
    const auto timeFields = FindVolTimeFields(head);
    if (!timeFields || timeFields->empty()) return false;
    for (const VolTimeFields& f : *timeFields) {
      const VolTimeBase stated = f.timeBase;
      if (stated.increment == 0) return false;
      if (uint64_t{stated.resolution} * scale < uint64_t{rate} * stated.increment) return false;
    }
    return true;
  }

  bool PlaceInStream(std::vector<uint8_t>& frame, uint64_t index) const override {
    return PlacePictureAt(frame, index);
  }

  bool RewriteRate(std::span<uint8_t> head, DWORD rate, DWORD scale) const override {
    if (rate == 0 || scale == 0) return false;
    const VolTimeBase timeBase = ChooseVolTimeBase(rate, scale, kPlaceholderResolution);
    return SetVolTimeBase(head, timeBase) > 0;
  }

 private:
  bool CreateEncoder() {
    xvid_enc_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    create.profile = XVID_PROFILE_AS_L4;
    create.width = codedWidth_;
    create.height = codedHeight_;
    create.num_threads = 1;       // a second thread was measured not to help intra coding
    create.max_bframes = 0;       // one AVI chunk is one whole frame
    create.max_key_interval = 1;  // every frame a key frame
    // Players of AVI take the timing from the container, but tools that
    // copy the stream into other files read the bitstream's rate too.
    create.fincr = kPlaceholderIncrement;
    create.fbase = kPlaceholderResolution;
    const int result = library_->encore(nullptr, XVID_ENC_CREATE, &create, nullptr);
    if (result < 0 || !create.handle) {
      SetXvidErrorDetail(result, "creating a " + std::to_string(codedWidth_) + " x " +
                                     std::to_string(codedHeight_) + " encoder");
      return false;
    }
    encoder_ = EncoderHandle(create.handle, EncoderDestroyer{library_->encore});
    // Left uninitialised: only the pages a frame's bytes reach are ever
    // touched, a small part of the worst case this room is made for.
    outputCapacity_ = OutputCapacity(codedWidth_, codedHeight_);
    output_ = std::make_unique_for_overwrite<uint8_t[]>(outputCapacity_);
    padded_.resize(Padded() ? PaddedStride() * static_cast<size_t>(codedHeight_) : 0);
    return true;
  }

  void StoreFormat(std::vector<uint8_t>& storedFormat) const {
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = width_;
    format.biHeight = height_;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = kFourccXVID;
    format.biSizeImage = static_cast<DWORD>(width_) * static_cast<DWORD>(height_) * 3;
    storedFormat.resize(sizeof format);
    std::memcpy(storedFormat.data(), &format, sizeof format);
  }

  // Bytes per row of a frame of `size` bytes: padded rows if it holds them,
  // else packed rows; 0 when it is too small for either.
  int RowStride(size_t size) const {
    const size_t padded = Bitmap::Stride(width_, bitsPerPixel_);
    const size_t packed = static_cast<size_t>(width_) * (bitsPerPixel_ / 8);
    const size_t rows = static_cast<size_t>(height_);
    if (size >= padded * rows) return static_cast<int>(padded);
    if (size >= packed * rows) return static_cast<int>(packed);
    return 0;
  }

  // Whether frames are copied into a picture of the coded size first. An
  // even-sized frame goes to the encoder as it is, without a copy.
  bool Padded() const { return codedWidth_ != width_ || codedHeight_ != height_; }
  size_t PaddedStride() const { return static_cast<size_t>(codedWidth_) * (bitsPerPixel_ / 8); }

  // Copies the frame (bottom-up rows of `stride` bytes) into padded_. The
  // extra column repeats each row's last pixel and the extra row, under the
  // picture, repeats its bottom row, so that the encoder meets no hard edge
  // in the last macroblocks; the decoder then cuts them off.
  void PadFrame(const uint8_t* frame, size_t stride) {
    const size_t pixelBytes = bitsPerPixel_ / 8;
    const size_t rowBytes = static_cast<size_t>(width_) * pixelBytes;
    const int extraRows = codedHeight_ - height_;  // first in memory: rows run bottom-up
    for (int row = 0; row < codedHeight_; ++row) {
      const uint8_t* source = frame + stride * static_cast<size_t>(std::max(row - extraRows, 0));
      uint8_t* target = padded_.data() + PaddedStride() * static_cast<size_t>(row);
      std::memcpy(target, source, rowBytes);
      if (codedWidth_ != width_)
        std::memcpy(target + rowBytes, source + rowBytes - pixelBytes, pixelBytes);
    }
  }

  std::shared_ptr<const XvidLibrary> library_;  // outlives encoder_ (declared first)
  EncoderHandle encoder_{nullptr, EncoderDestroyer{}};
  std::unique_ptr<uint8_t[]> output_;  // reused for every frame
  size_t outputCapacity_ = 0;
  std::vector<uint8_t> padded_;  // reused for every frame; empty for even sizes
  int width_ = 0;                // the picture's size, as stored in the file
  int height_ = 0;
  int codedWidth_ = 0;  // the size the encoder codes: even
  int codedHeight_ = 0;
  int bitsPerPixel_ = 0;
  int quantizer_ = kXvidDefaultQuantizer;
  bool begun_ = false;  // Begin took a format
};

}  // namespace

int XvidQuantizerForQuality(DWORD quality) {
  if (quality == kDefaultQuality) return kXvidDefaultQuantizer;
  const DWORD clamped = std::min<DWORD>(quality, 10000);
  return 31 - static_cast<int>((clamped * 29 + 5000) / 10000);
}

std::unique_ptr<VideoCodec> OpenXvidCodec() {
  auto library = AcquireXvidLibrary();  // sets the detail when it fails
  if (!library) return nullptr;
  return std::make_unique<XvidCodec>(std::move(library));
}

void SetXvidLibraryNameForTesting(const char* libraryName) {
  std::lock_guard lock(gLibraryMutex);
  gLibraryName = libraryName ? libraryName : XvidLibraryName();
  gLibrary.reset();  // codecs already open hold their own reference
}

}  // namespace tlvr::vfw
