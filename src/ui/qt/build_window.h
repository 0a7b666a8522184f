#pragma once

#include <chrono>
#include <string>

#include "movie/build/movie_build.h"

class QProgressBar;
class QWidget;

namespace tlvr {

// The window's side of the build at stop: the progress bar `prog`, event
// processing, and the summary as a modal message box over `owner`.
// Both must outlive the build. UI thread only.
BuildWindow MakeBuildWindow(QProgressBar* prog, QWidget* owner, bool compress,
                            std::string fileName);

// Build services whose wait keeps the window painting and answering the
// window manager; everything else is the build's default.
BuildServices MakeBuildServices();

// Waits `duration` while handling the UI thread's events. UI thread only.
void WaitProcessingEvents(std::chrono::milliseconds duration);

}  // namespace tlvr
