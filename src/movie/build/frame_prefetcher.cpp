#include "movie/build/frame_prefetcher.h"

#include <memory>
#include <utility>

#include "platform/image/bmp_file.h"
#include "platform/os/files.h"
#include "recording/frame_folder.h"

namespace tlvr {

namespace {

FrameFile Load(const std::string& path, Bitmap& picture) {
  FrameFile file;
  if (!FileExists(path)) return file;
  if (LoadBmp(path, picture, &file.error)) {
    file.state = FrameFile::State::Loaded;
    file.picture = &picture;
  } else {
    file.state = FrameFile::State::Unreadable;
  }
  return file;
}

}  // namespace

FramePrefetcher::FramePrefetcher(std::string folder, std::vector<int32_t> numbers)
    : folder_(std::move(folder)), numbers_(std::move(numbers)) {
  if (!numbers_.empty()) StartLoading(0);
}

FramePrefetcher::~FramePrefetcher() {
  if (loading_.valid()) loading_.wait();
  worker_.Drain();
}

void FramePrefetcher::StartLoading(size_t index) {
  auto task = std::make_shared<std::packaged_task<FrameFile()>>(
      [path = FrameFileName(folder_, numbers_[index]), &picture = pictures_[index % 2]] {
        return Load(path, picture);
      });
  loading_ = task->get_future();
  worker_.Run([task] { (*task)(); });
}

FrameFile FramePrefetcher::Next() {
  FrameFile file = loading_.get();
  ++next_;
  // The other picture is free again: the caller is done with the frame
  // before this one.
  if (next_ < numbers_.size()) StartLoading(next_);
  return file;
}

void FramePrefetcher::Delete(int32_t number) {
  // A file that cannot be deleted stays in the folder; the movie has its
  // frame already, so nothing is lost and there is nobody to tell.
  worker_.Run([path = FrameFileName(folder_, number)] { DeleteFile(path); });
}

}  // namespace tlvr
