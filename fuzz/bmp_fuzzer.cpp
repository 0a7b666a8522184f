// Feeds arbitrary bytes to the BMP decoder. A bad file must give an error,
// never a read out of bounds or an allocation the input does not justify;
// a good one must decode to rows that fit its bitmap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/image/bmp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tlvr::Bitmap bitmap;
  std::string error;
  if (!tlvr::DecodeBmp(std::span(data, size), bitmap, &error)) {
    if (error.empty()) std::abort();  // every refusal says why
    return 0;
  }
  // Whatever decoded lies wholly inside the input.
  if (bitmap.Empty() || bitmap.ImageBytes() > size) std::abort();
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < bitmap.ImageBytes(); i += 4096) sink = sink ^ bitmap.Bits()[i];
  return 0;
}
