#include "platform/image/bmp_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/image/bmp_header.h"
#include "platform/os/file.h"
#include "platform/os/files.h"

namespace tlvr {

namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + SystemErrorText(LastSystemError());
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside `path` under a name no one else uses
// (".<name>.<pid>.<serial>"), for the running user alone: what it will hold
// is a picture of the user's screen.
File CreateTempFile(const std::string& path, std::string& tempPath) {
  static std::atomic<uint64_t> serial{0};
  const std::string stem = Folder(path) + "/." + BaseName(path) + "." + std::to_string(ProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = stem + "." + std::to_string(serial.fetch_add(1));
    File file = File::Open(tempPath, File::Mode::kCreatePrivate);
    // A leftover of an earlier process with the same id: try the next serial.
    // Any other failure is the caller's to report, with its system error.
    if (file || !NameTaken(LastSystemError())) return file;
  }
  return File();
}

// Flips the rows of `bitmap` top to bottom, in place.
void FlipRows(Bitmap& bitmap) {
  const size_t stride = bitmap.StrideBytes();
  std::vector<uint8_t> row(stride);
  for (int32_t top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = bitmap.RowFromTop(top);
    uint8_t* b = bitmap.RowFromTop(bottom);
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
}

// Fills `bitmap` from the validated pixel block `pixels` of `layout`.
void CopyPixels(const BmpLayout& layout, const uint8_t* pixels, Bitmap& bitmap) {
  bitmap.Resize(layout.width, layout.height, layout.bitsPerPixel);
  if (!layout.topDown) {
    std::memcpy(bitmap.Bits(), pixels, bitmap.ImageBytes());
    return;
  }
  const size_t stride = bitmap.StrideBytes();
  for (int32_t y = 0; y < layout.height; ++y) {
    std::memcpy(bitmap.RowFromTop(y), pixels + stride * static_cast<size_t>(y), stride);
  }
}

bool Fail(Bitmap& bitmap, std::string* error, std::string text) {
  bitmap.Resize(0, 0, bitmap.BitsPerPixel());  // keeps the allocation for the next load
  SetError(error, std::move(text));
  return false;
}

}  // namespace

bool SaveBmp(const Bitmap& bitmap, const std::string& path, std::string* error) {
  if (bitmap.Empty()) {
    SetError(error, "cannot save an empty bitmap to " + path);
    return false;
  }
  if (bitmap.BitsPerPixel() != 24 && bitmap.BitsPerPixel() != 32) {
    SetError(error, "cannot save a " + std::to_string(bitmap.BitsPerPixel()) + "-bit bitmap to " +
                        path + " (only 24 and 32 bits)");
    return false;
  }
  std::array<uint8_t, kBmpHeadersSize> header = MakeBmpHeaders(bitmap);

  std::string tempPath;
  File file = CreateTempFile(path, tempPath);
  if (!file) {
    SetError(error, SystemError("cannot create a file beside", path));
    return false;
  }
  ByteRange parts[2] = {{header.data(), header.size()}, {bitmap.Bits(), bitmap.ImageBytes()}};
  bool ok = file.WriteAt(parts, 2, 0);
  std::string failure = ok ? "" : SystemError("cannot write", path);
  if (!file.Close() && ok) {
    ok = false;
    failure = SystemError("cannot write", path);
  }
  if (ok && !RenameFile(tempPath, path)) {
    ok = false;
    failure = SystemError("cannot rename " + tempPath + " to", path);
  }
  if (!ok) {
    DeleteFile(tempPath);  // best effort: the write already failed and is reported
    SetError(error, failure);
  }
  return ok;
}

bool DecodeBmp(std::span<const uint8_t> file, Bitmap& bitmap, std::string* error) {
  BmpLayout layout;
  std::string why;
  if (!ParseBmpHeaders(file.first(std::min(file.size(), kBmpHeadBytes)), file.size(), layout,
                       &why)) {
    return Fail(bitmap, error, why);
  }
  CopyPixels(layout, file.data() + layout.pixelOffset, bitmap);
  return true;
}

bool LoadBmp(const std::string& path, Bitmap& bitmap, std::string* error) {
  File file = File::Open(path, File::Mode::kRead);
  if (!file) return Fail(bitmap, error, SystemError("cannot open", path));
  uint64_t fileSize = 0;
  bool regular = false;
  if (!file.Size(fileSize, regular)) return Fail(bitmap, error, SystemError("cannot stat", path));
  if (!regular) return Fail(bitmap, error, path + ": not a regular file");

  std::array<uint8_t, kBmpHeadBytes> head{};
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(fileSize, head.size()));
  if (!file.ReadAt(head.data(), headSize, 0)) {
    return Fail(bitmap, error, SystemError("cannot read", path));
  }
  BmpLayout layout;
  std::string why;
  if (!ParseBmpHeaders(std::span(head.data(), headSize), fileSize, layout, &why)) {
    return Fail(bitmap, error, path + ": " + why);
  }
  // The rows go straight into the bitmap, which the checks above sized from
  // the file itself; top-down files are turned over in place afterwards.
  bitmap.Resize(layout.width, layout.height, layout.bitsPerPixel);
  if (!file.ReadAt(bitmap.Bits(), bitmap.ImageBytes(), layout.pixelOffset)) {
    return Fail(bitmap, error, SystemError("cannot read the pixel rows of", path));
  }
  if (layout.topDown) FlipRows(bitmap);
  return true;
}

}  // namespace tlvr
