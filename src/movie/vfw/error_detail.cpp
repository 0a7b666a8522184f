/*
 * Keeps one string per thread; the reference LastErrorDetail returns shows that thread's later
 * sets and clears too.
 */
#include "movie/vfw/error_detail.h"

namespace tlvr::vfw {
namespace {

thread_local std::string lastDetail;

}  // namespace

void SetLastErrorDetail(std::string detail) {
  lastDetail = std::move(detail);
}

void ClearLastErrorDetail() {
  lastDetail.clear();
}

const std::string& LastErrorDetail() {
  return lastDetail;
}

}  // namespace tlvr::vfw
