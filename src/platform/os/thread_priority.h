#pragma once

namespace tlvr {

// Makes the calling thread give way to the process's other threads when
// they want the CPU: for long work that can wait (encoding a movie's
// frames) beside work that cannot (copying the screen on time). On Linux
// the thread's nice value goes up by kBackgroundNice; on Windows its
// priority goes one step below normal. What the system refuses is left as
// it is: the thread then runs at the priority it had, which costs the
// captures some time on a busy machine and nothing else.
void LowerThisThreadsPriority();

// How much nicer a lowered thread is, on Linux.
inline constexpr int kBackgroundNice = 5;

}  // namespace tlvr
