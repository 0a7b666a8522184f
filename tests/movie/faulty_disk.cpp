#include "movie/faulty_disk.h"

#include <cctype>
#include <utility>

#include "movie/vfw/muxer_file.h"
#include "platform/os/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace tlvr::testing {

int IoError() {
#ifdef _WIN32
  return ERROR_IO_DEVICE;
#else
  return EIO;
#endif
}

int DiskFull() {
#ifdef _WIN32
  return ERROR_DISK_FULL;
#else
  return ENOSPC;
#endif
}

namespace {

// "00db" when the bytes start with a chunk id, "" otherwise.
std::string ChunkId(const ByteRange& first) {
  if (first.size < 4) return "";
  const auto* bytes = static_cast<const uint8_t*>(first.data);
  std::string id(bytes, bytes + 4);
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ') return "";
  return id;
}

class FaultyFile final : public vfw::MuxerFile {
 public:
  FaultyFile(File file, std::shared_ptr<FaultyDisk::Shared> shared)
      : file_(std::move(file)), shared_(std::move(shared)) {}

  bool WriteAt(ByteRange* parts, int count, uint64_t offset) override {
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += parts[i].size;
    const std::string id = count > 0 ? ChunkId(parts[0]) : "";
    std::function<void()> afterWrite;
    {
      std::lock_guard lock(shared_->mutex);
      const DiskScript& script = shared_->script;
      const bool chosen = ++shared_->writes == script.failWrite;
      if (chosen || offset + bytes > script.room) {
        shared_->events.push_back("write failed");
        SetLastSystemError(chosen ? script.writeError : DiskFull());
        return false;
      }
      shared_->events.push_back((id.empty() ? "patch " : "write " + id + " ") +
                                std::to_string(offset));
      if (!file_.WriteAt(parts, count, offset)) return false;
      afterWrite = shared_->afterWrite;
    }
    if (afterWrite) afterWrite();
    return true;
  }
  bool Truncate(uint64_t size) override {
    Log("truncate " + std::to_string(size));
    return file_.Truncate(size);
  }
  bool Sync() override {
    std::lock_guard lock(shared_->mutex);
    if (++shared_->syncs == shared_->script.failSync) {
      shared_->events.push_back("sync failed");
      SetLastSystemError(shared_->script.syncError);
      return false;
    }
    shared_->events.push_back("sync");
    return true;
  }
  bool SyncFolder() override {
    Log("sync folder");
    return true;
  }
  bool Close() override {
    Log("close");
    return file_.Close();
  }

 private:
  void Log(std::string event) {
    std::lock_guard lock(shared_->mutex);
    shared_->events.push_back(std::move(event));
  }

  File file_;
  std::shared_ptr<FaultyDisk::Shared> shared_;
};

}  // namespace

FaultyDisk::FaultyDisk(DiskScript script, std::function<void()> afterWrite)
    : shared_(std::make_shared<Shared>()) {
  shared_->script = script;
  shared_->afterWrite = std::move(afterWrite);
  vfw::SetMuxerFileCreatorForTesting(
      [shared = shared_](const std::string& path) -> std::unique_ptr<vfw::MuxerFile> {
        File file = File::Open(path, File::Mode::kCreateOrTruncate);
        if (!file) return nullptr;
        return std::make_unique<FaultyFile>(std::move(file), shared);
      });
}

FaultyDisk::~FaultyDisk() {
  vfw::SetMuxerFileCreatorForTesting(nullptr);
}

std::vector<std::string> FaultyDisk::Events() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->events;
}

}  // namespace tlvr::testing
