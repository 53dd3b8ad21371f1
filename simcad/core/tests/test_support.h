// Small helpers shared by the core's tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim.h"

namespace simcad {

// A drawing with layer "0" and the closed polylines given as x,y lists.
inline Sim DrawingWith(const std::vector<std::vector<Point2>>& closedPolylines) {
  Sim sim;
  InitSim(sim);
  for (const auto& vertices : closedPolylines) AddPolylineEntity(sim, vertices, true, 0);
  return sim;
}

inline bool operator==(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Point2& a, const Point2& b) { return !(a == b); }
inline void PrintTo(const Point2& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

inline std::vector<Point2> Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline bool TranscriptHas(const Sim& sim, const std::wstring& text) {
  for (const std::wstring& line : sim.transcript) {
    if (line.find(text) != std::wstring::npos) return true;
  }
  return false;
}

inline std::vector<CommandInput> Inputs(std::initializer_list<CommandInput> list) {
  return std::vector<CommandInput>(list);
}

}  // namespace simcad
