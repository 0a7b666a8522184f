#include "recording/frame_folder.h"

#include <string>

#include "platform/files.h"

namespace tlvr {

std::string GetPath() {
  std::string folder = ExecutableDirectory() + "temp";
  // Whether the folder could be made is not checked here: a save into a
  // folder that is missing fails, and that frame is skipped at stop.
  ForceDirectories(folder);
  return folder;
}

std::string GetFileName(int32_t INdex) {
  return FrameFileName(GetPath(), INdex);
}

std::string FrameFileName(const std::string& folder, int32_t number) {
  return folder + "/" + std::to_string(number) + ".bmp";
}

}  // namespace tlvr
