/*
 * Hands a muxer its file, from the creator set for tests if there is one, otherwise a system file
 * wrapped so that each call is forwarded, its path kept for syncing the folder.
 */
#include "movie/vfw/muxer_file.h"

#include <utility>

#include "platform/os/files.h"

namespace tlvr::vfw {

namespace {

class SystemMuxerFile final : public MuxerFile {
 public:
  SystemMuxerFile(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  bool WriteAt(ByteRange* parts, int count, uint64_t offset) override {
    return file_.WriteAt(parts, count, offset);
  }
  bool Truncate(uint64_t size) override { return file_.Truncate(size); }
  bool Sync() override { return file_.Sync(); }
  bool SyncFolder() override { return SyncFolderOf(path_); }
  bool Close() override { return file_.Close(); }

 private:
  File file_;
  std::string path_;
};

// Built on first use and empty until set, so it is ready even during static initialization.
MuxerFileCreator& Creator() {
  static MuxerFileCreator creator;
  return creator;
}

}  // namespace

std::unique_ptr<MuxerFile> CreateMuxerFile(const std::string& path) {
  // A nullptr from the set creator is returned as is, without falling back to the system's file.
  if (Creator()) return Creator()(path);
  File file = File::Open(path, File::Mode::kCreateOrTruncate);
  if (!file) return nullptr;
  return std::make_unique<SystemMuxerFile>(std::move(file), path);
}

void SetMuxerFileCreatorForTesting(MuxerFileCreator creator) {
  Creator() = std::move(creator);
}

}  // namespace tlvr::vfw
