/*
 * Copies or fills rows of 32-bit pixels while forcing the fourth byte to 255. One template serves
 * both byte orders, choosing the swap at compile time so the loop has no branch for it.
 */
#include "platform/image/opaque_pixels.h"

#include <cstring>

namespace tlvr {

namespace {

using Vector = uint32_t __attribute__((vector_size(16)));

template <bool kSwapRedBlue>
void Copy(uint8_t* to, const uint8_t* from, size_t count) {
  const Vector opaque = {kOpaqueAlpha, kOpaqueAlpha, kOpaqueAlpha, kOpaqueAlpha};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Vector four;
    // Going through memcpy lets the rows start at any address, not just a multiple of 16.
    std::memcpy(&four, from + 4 * i, sizeof four);
    if constexpr (kSwapRedBlue) {
      // Swaps the outer colour bytes: 0x00332211 becomes 0x00112233.
      four = (four & 0x0000FF00u) | (four >> 16 & 0xFFu) | (four & 0xFFu) << 16;
    }
    four |= opaque;
    std::memcpy(to + 4 * i, &four, sizeof four);
  }
  // The last one to three pixels: a count of 7 leaves 3.
  for (; i < count; ++i) {
    uint32_t one;
    std::memcpy(&one, from + 4 * i, 4);
    one = OpaquePixel(one, kSwapRedBlue);
    std::memcpy(to + 4 * i, &one, 4);
  }
}

}  // namespace

void CopyOpaque(uint8_t* to, const uint8_t* from, size_t count) {
  Copy<false>(to, from, count);
}

void CopyOpaqueSwappingRedBlue(uint8_t* to, const uint8_t* from, size_t count) {
  Copy<true>(to, from, count);
}

void FillOpaqueBlack(uint8_t* to, size_t count) {
  const Vector black = {kOpaqueAlpha, kOpaqueAlpha, kOpaqueAlpha, kOpaqueAlpha};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(to + 4 * i, &black, sizeof black);
  for (; i < count; ++i) std::memcpy(to + 4 * i, &kOpaqueAlpha, 4);
}

}  // namespace tlvr
