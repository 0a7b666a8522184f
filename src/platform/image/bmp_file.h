#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/image/bitmap.h"

namespace tlvr {

// BMP files: BITMAPFILEHEADER, a 40-byte BITMAPINFOHEADER, BI_RGB, bottom-up
// rows padded to 4 bytes. 24- and 32-bit pictures are read and written.
// Reading also takes what other programs commonly write for such pictures:
// 108- and 124-byte info headers, BI_BITFIELDS at 32 bits with the plain
// 8-8-8 masks, and top-down rows (negative height), which are turned over.
//
// All functions are safe to call from any thread on different bitmaps.

// Writes `bitmap` to `path`. The file is written (headers and
// rows in one call) under a temporary name in the same folder, ".<name>.<pid>.<serial>", and
// renamed into place, so a reader sees either the whole file or none. Only the running user may
// read it (0600 on POSIX systems, whatever the umask): frames are pictures of the user's screen.
// It is not synced to disk: frames live only until the movie is built. Returns false and fills
// `error` on failure; no file named `path` (and no temporary file) is left behind then.
bool SaveBmp(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);

// Reads the BMP file at `path` into `bitmap` (reusing its allocation). Only a regular file is
// read: a symbolic link in its place is not followed, and a FIFO fails at once.
// Malformed files (truncated, wrong magic, sizes that do not fit the file,
// absurd dimensions, unsupported depth or compression) give false and a
// message in `error`; nothing is read out of bounds and no more memory is
// allocated than the file's size justifies.
bool LoadBmp(const std::string& path, Bitmap& bitmap, std::string* error = nullptr);

// The same checks and decoding for a BMP image already in memory.
bool DecodeBmp(std::span<const uint8_t> file, Bitmap& bitmap, std::string* error = nullptr);

}  // namespace tlvr
