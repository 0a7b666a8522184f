#pragma once

// Why the last failing AVIFile operation on this thread failed, in words,
// much as GetLastError goes with a failed Windows call: the HRESULT says that
// something failed, this says what, e.g. "cannot write /x/m.avi: No space
// left on device" or "Xvid encoder error -3 (bad format)". Set by the muxer
// and the codecs at the point of failure, where the cause is known.
//
// Per thread: a movie's objects are used from one thread at a time, and a
// detail never leaks into another thread's movie.

#include <string>

namespace tlvr::vfw {

void SetLastErrorDetail(std::string detail);
void ClearLastErrorDetail();
// Empty when the last failure left no detail, or after ClearLastErrorDetail.
const std::string& LastErrorDetail();

}  // namespace tlvr::vfw
