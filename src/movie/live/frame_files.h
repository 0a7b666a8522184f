#pragma once

#include <cstdint>
#include <string>

#include "platform/image/bitmap.h"

namespace tlvr {

// The frame files of the recording, as the live movie reads and deletes
// them. Load may be called from several of its workers at once; Delete
// from the live movie's thread only.
class FrameFiles {
 public:
  virtual ~FrameFiles() = default;
  virtual bool Load(int32_t number, Bitmap& picture, std::string* error) = 0;
  virtual void Delete(int32_t number) = 0;
};

}  // namespace tlvr
