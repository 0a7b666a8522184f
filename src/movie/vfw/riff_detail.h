#pragma once

// What the files of RiffMuxer (riff_muxer.h) share: little-endian bytes with
// RIFF chunks and lists, FourCCs, and the words of a system failure. For the
// muxer's own files only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "movie/vfw/vfw.h"
#include "platform/os/files.h"

namespace tlvr::vfw {

namespace riff_detail {

// Little-endian bytes, with RIFF chunks and lists whose sizes are filled in
// when they are closed.
class Bytes {
 public:
  void U8(uint8_t v) { data_.push_back(v); }
  void U16(uint16_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Id(DWORD fourcc) { U32(fourcc); }
  void Raw(std::span<const uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }
  void Zeros(size_t n) { data_.insert(data_.end(), n, 0); }
  size_t Size() const { return data_.size(); }

  // Writes the id and a size to be filled in by Close (and the list type
  // for a list); returns where the size lives.
  size_t Open(DWORD id, DWORD listType = 0) {
    Id(id);
    const size_t sizeAt = Size();
    U32(0);
    if (listType != 0) Id(listType);
    return sizeAt;
  }
  // Fills in the size of what Open started and pads it to an even length.
  void Close(size_t sizeAt) {
    const uint32_t size = static_cast<uint32_t>(Size() - sizeAt - 4);
    for (int i = 0; i < 4; ++i) data_[sizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
    if (size & 1) U8(0);
  }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

constexpr DWORD Fourcc(const char (&id)[5]) {
  return MKFOURCC(id[0], id[1], id[2], id[3]);
}

// "cannot write /x/m.avi: No space left on device", from the thread's last
// system error, which is 0 when a write took no bytes without saying why.
inline std::string SystemFailure(const char* action, const std::string& path) {
  const int error = LastSystemError();
  return std::string("cannot ") + action + " " + path + ": " +
         (error != 0 ? SystemErrorText(error) : "the file took no more bytes");
}

}  // namespace riff_detail

}  // namespace tlvr::vfw
