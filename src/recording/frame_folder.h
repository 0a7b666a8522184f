#pragma once

#include <cstdint>
#include <string>

namespace tlvr {

// The frame folder: "temp" beside the running executable, without a trailing
// '/'. Creates the folder (and missing parents) on every call; the path is
// returned whether or not that worked, and a save into it then fails.
// Safe from any thread.
std::string GetPath();

// GetPath() + "/" + INdex + ".bmp" (no zero padding). Creates the folder too.
std::string GetFileName(int32_t INdex);

// The file of frame `number` in `folder`, without touching the disk.
std::string FrameFileName(const std::string& folder, int32_t number);

}  // namespace tlvr
