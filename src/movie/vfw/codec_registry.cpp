/*
 * Maps a FourCC, whatever its letter case, to a newly opened codec by scanning a small fixed
 * table; an unknown code and a failed open both give nullptr.
 */
#include "movie/vfw/codec.h"
#include "movie/vfw/codec_dib.h"
#include "movie/vfw/codec_xvid.h"

namespace tlvr::vfw {
namespace {

struct CodecEntry {
  DWORD fourcc;  // lower case
  std::unique_ptr<VideoCodec> (*open)();
};

constexpr CodecEntry kCodecs[] = {
    {MKFOURCC('d', 'i', 'b', ' '), MakeDibCodec},
    {MKFOURCC('x', 'v', 'i', 'd'), OpenXvidCodec},
};

DWORD LowerCase(DWORD fourcc) {
  DWORD lower = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    DWORD c = (fourcc >> shift) & 0xFF;
    // Only A-Z bytes change, so 'XVID' finds the 'xvid' entry and the space in 'dib ' survives.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    lower |= c << shift;
  }
  return lower;
}

}  // namespace

std::unique_ptr<VideoCodec> OpenVideoCodec(DWORD fourcc) {
  const DWORD wanted = LowerCase(fourcc);
  for (const CodecEntry& entry : kCodecs) {
    if (entry.fourcc == wanted) return entry.open();
  }
  return nullptr;
}

}  // namespace tlvr::vfw
