#pragma once

// The 'xvid' codec: MPEG-4 video through libxvidcore, every frame a key
// frame, no B-frames, one encoder thread per codec.
//
// libxvidcore (libxvidcore.so.4, or xvidcore.dll on Windows) is loaded while
// the program runs (SharedLibrary), the first time an Xvid codec is asked
// for, so the program runs where the library is not installed; OpenXvidCodec
// then returns nullptr. The loaded library stays loaded while any codec made
// from it lives.
//
// Quality (the stream's dwQuality):
//   0xFFFFFFFF  the default: fixed quantizer kXvidDefaultQuantizer (2) with
//               H.263 quantization. Measured on screen content decoded by
//               ffmpeg (PSNR over R, G and B): text rendered with DejaVu Sans
//               12 pt on white, 554 x 376, 50.0 dB at 36 KB a frame; a full
//               1920 x 1080 page of DejaVu Sans Mono 14 pt, 48.7 dB at
//               700 KB; a dense page of a sharp 5 x 7 pixel font, 45.3 dB.
//               Quantizer 3 gives 48.1 / 46.4 / 43.4 dB for 17-20% fewer
//               bytes, 4 gives 45.9 / 43.7 dB; speed is the same within the
//               noise (about 60 frames/s at 1920 x 1080 on one core here).
//   0..10000    fixed quantizer 31 - (quality * 29 + 5000) / 10000, so 0 is
//               the coarsest (31) and 10000 the finest used (2);
//               values above 10000 count as 10000.
//
// Frames: BI_RGB, 24 or 32 bits per pixel, bottom-up rows, either padded to
// 4 bytes (as GetDIBits gives them) or packed (the writer's raw form); the
// row layout is told apart by the frame's byte count.
//
// Sizes: any from 1 x 1 to 8191 x 8191, stored and decoded at exactly that
// size. libxvidcore codes only even sizes, so an odd side is coded one pixel
// longer, the extra column or row repeating the picture's edge, and the
// size in each frame's stream headers is then set to the true one (see
// mpeg4_vol.h). That costs one copy of each frame into a buffer kept by the
// codec, about 5% more CPU time at 1921 x 1081; even sizes are not copied.
//
// Frame rate: libxvidcore writes stream headers (a VOL) into every key
// frame, so into every frame here, and they state a frame rate: a
// placeholder, 32769 / 1081, about 30.31 frames a second, chosen when the
// encoder is made, before the movie's rate is known. ffmpeg takes a
// stream's own rate as an AVI's r_frame_rate when it is not above the
// AVI's rate, and the AVI's rate otherwise; a recording's rate is never
// above 1000 / 33 (its captures are launched at least 33 ms apart, the
// first 33 ms after its start), below the placeholder, so ffprobe's
// r_frame_rate is the movie's own rate exactly, and ffmpeg keeps every
// frame when it converts the movie (with the stream stating 25 for a 30.08
// movie it dropped one frame in six). So the stop leaves every frame as it
// was written, however long the movie (StatesRateAtLeast). Only a movie
// whose rate is above the placeholder (frames made at another pace) has it
// rewritten: RewriteRate writes, in each stored frame's first
// RateHeadBytes() bytes (28 here), in place, the lowest rate the fields can
// hold (32769 to 65535 ticks a second, a whole number of ticks a frame,
// fewer than a second's) that is not below the movie's. Where only the
// stream's own rate is read (a bare MPEG-4 stream) it is then within
// 0.004% above the movie's rate. Choosing takes about 3 microseconds a
// frame at 30 frames a second, 0.2 ms near 1.
//
// Each frame also states its own time, counted by the encoder that made
// it. Several encoders may each make some of a movie's frames, each on its
// thread; PlaceInStream then makes every frame state the time of its place
// in the movie, as one encoder making them all would have, byte for byte
// (mpeg4_vop_time.h).
//
// Memory: the encoder (some 150 MB at 3840 x 2160) is made at the first
// frame Encode is given, so a codec that only describes the stream and
// places frames other encoders made holds none.
//
// Failures: OpenXvidCodec, Begin and Encode leave the reason as this
// thread's error detail (error_detail.h), e.g. "cannot load
// libxvidcore.so.4: ...", "Xvid encoder error -2 (out of memory) creating a
// 1920 x 1080 encoder", or which input format was refused.
//
// Thread safety: OpenXvidCodec and SetXvidLibraryNameForTesting may be
// called from any thread; one codec object is used from one thread at a time.

#include <memory>

#include "movie/vfw/codec.h"

namespace tlvr::vfw {

inline constexpr int kXvidDefaultQuantizer = 2;

// A new Xvid codec, or nullptr when libxvidcore cannot be loaded.
std::unique_ptr<VideoCodec> OpenXvidCodec();

// The quantizer used for a stream quality (see above).
int XvidQuantizerForQuality(DWORD quality);

// Makes later OpenXvidCodec calls load `libraryName` instead of the system's
// library (XvidLibraryName; nullptr restores it), so that a test can stand for a
// machine without the library. Codecs already open keep their library.
void SetXvidLibraryNameForTesting(const char* libraryName);

}  // namespace tlvr::vfw
