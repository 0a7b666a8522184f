#include "platform/screen/portal/monitor_coverage.h"

#include <algorithm>

namespace tlvr {
namespace {

bool Contains(const TRect& r, int32_t x, int32_t y) {
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

// The edges of `r` that fall inside [from, to), along one axis.
void AddEdges(int32_t a, int32_t b, int32_t from, int32_t to, std::vector<int32_t>& edges) {
  for (int32_t v : {a, b}) {
    if (v > from && v < to) edges.push_back(v);
  }
}

std::vector<int32_t> Sorted(std::vector<int32_t> edges) {
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

std::string Describe(const NamedMonitor& m) {
  if (!m.name.empty()) return "monitor \"" + m.name + "\"";
  return "the monitor at " + std::to_string(m.place.Left) + "," + std::to_string(m.place.Top) +
         " (" + std::to_string(m.place.Width()) + "x" + std::to_string(m.place.Height()) + ")";
}

}  // namespace

std::string UnsharedPartOf(const TRect& area, const std::vector<TRect>& shared,
                           const std::vector<NamedMonitor>& desktop) {
  if (area.Width() <= 0 || area.Height() <= 0) return "";
  // Every edge of every monitor cuts the area into cells that each lie
  // wholly inside or wholly outside each monitor, so one corner of a cell
  // tells for all of it.
  std::vector<int32_t> xs{area.Left, area.Right}, ys{area.Top, area.Bottom};
  auto addEdges = [&](const TRect& r) {
    AddEdges(r.Left, r.Right, area.Left, area.Right, xs);
    AddEdges(r.Top, r.Bottom, area.Top, area.Bottom, ys);
  };
  for (const TRect& r : shared) addEdges(r);
  for (const NamedMonitor& m : desktop) addEdges(m.place);
  xs = Sorted(std::move(xs));
  ys = Sorted(std::move(ys));
  for (size_t j = 0; j + 1 < ys.size(); ++j) {
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      const int32_t x = xs[i], y = ys[j];
      if (std::any_of(shared.begin(), shared.end(),
                      [&](const TRect& r) { return Contains(r, x, y); })) {
        continue;
      }
      if (desktop.empty()) {
        return "part of the area, at " + std::to_string(x) + "," + std::to_string(y) +
               ", lies outside the monitors shared for recording";
      }
      for (const NamedMonitor& m : desktop) {
        if (Contains(m.place, x, y)) {
          return "part of the area lies on " + Describe(m) + ", which is not shared for recording";
        }
      }
    }
  }
  return "";
}

}  // namespace tlvr
