#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>

namespace tlvr::bench {

// Runs `work` in a child process of its own, so that its memory, threads
// and CPU time are not this process's; the child hands the `size` bytes at
// `result` back through a pipe when `work` returns. False, leaving `result`
// as it was, when the child could not be started or ended before handing
// them over. POSIX only.
bool RunInChild(const std::function<void(void* result)>& work, void* result, size_t size);

// RunInChild for a plain struct of figures; a value-initialised one when
// the child handed nothing back.
template <typename Figures>
Figures InChild(const std::function<void(Figures&)>& work) {
  static_assert(std::is_trivially_copyable_v<Figures>);
  Figures figures{};
  RunInChild([&work](void* out) { work(*static_cast<Figures*>(out)); }, &figures, sizeof figures);
  return figures;
}

}  // namespace tlvr::bench
