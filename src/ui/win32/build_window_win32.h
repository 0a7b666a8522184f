#pragma once

#include <string>

#include <windows.h>

#include "movie/build/movie_build.h"

namespace tlvr::win32 {

// The window's side of the build at stop: the progress bar `prog`, the UI
// thread's messages handled between frames, and the summary as a message
// box over `owner`. Both windows must outlive the build. UI thread only.
BuildWindow MakeBuildWindow(HWND prog, HWND owner, bool compress, std::string fileName);

// Build services whose wait keeps handling the window's messages;
// everything else is the build's default.
BuildServices MakeBuildServices();

}  // namespace tlvr::win32
