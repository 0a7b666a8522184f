// RiffMuxer's writes to its file (riff_muxer.h): appends at its end,
// patches in place, syncs of the file and of its folder entry, and the
// failure each leaves, with its cause, for the steps that follow.

#include "movie/vfw/riff_muxer.h"

#include <string>

#include "movie/vfw/error_detail.h"
#include "movie/vfw/riff_detail.h"

namespace tlvr::vfw {

using riff_detail::Bytes;
using riff_detail::SystemFailure;

bool RiffMuxer::SyncFolder() {
  if (!file_->SyncFolder()) {
    Fail(SystemFailure("flush the folder of", path_));
    return false;
  }
  folderSynced_ = true;
  return true;
}

bool RiffMuxer::SyncFile() {
  if (file_->Sync()) {
    durable_ = Point();
    return true;
  }
  Fail(SystemFailure("flush", path_));
  if (!syncLost_) syncFailure_ = failure_;
  syncLost_ = true;
  return false;
}

HRESULT RiffMuxer::CheckWritable(const char* action) const {
  if (failed_) {
    SetLastErrorDetail(failure_);
    return AVIERR_FILEWRITE;
  }
  return CheckOpen(action);
}

HRESULT RiffMuxer::CheckOpen(const char* action) const {
  if (!file_) {
    SetLastErrorDetail(std::string("cannot ") + action + " " + path_ + ": it was closed already");
    return AVIERR_FILEWRITE;
  }
  return S_OK;
}

bool RiffMuxer::Append(std::span<const uint8_t> a, std::span<const uint8_t> b,
                       std::span<const uint8_t> c, const char* action) {
  if (failed_ || !file_) return false;
  ByteRange parts[3];
  int count = 0;
  for (std::span<const uint8_t> s : {a, b, c}) {
    if (s.empty()) continue;
    parts[count++] = {s.data(), s.size()};
  }
  uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += parts[i].size;
  if (!file_->WriteAt(parts, count, end_)) {
    Fail(SystemFailure(action, path_));  // disk full, I/O error or file size limit
    return false;
  }
  end_ += bytes;
  return true;
}

void RiffMuxer::Fail(std::string detail) {
  failed_ = true;
  failure_ = std::move(detail);
  SetLastErrorDetail(failure_);
}

bool RiffMuxer::PatchBytes(uint64_t offset, std::span<const uint8_t> bytes, const char* action) {
  if (!file_) return false;
  ByteRange part{bytes.data(), bytes.size()};
  if (!file_->WriteAt(&part, 1, offset)) {
    Fail(SystemFailure(action, path_));
    return false;
  }
  return true;
}

bool RiffMuxer::PatchU32(uint64_t offset, uint32_t value, const char* action) {
  Bytes b;
  b.U32(value);
  return PatchBytes(offset, b.Data(), action);
}

}  // namespace tlvr::vfw
