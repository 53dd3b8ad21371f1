// Benchmarks of the stand-in's -BOUNDARY trace: a 20,000-vertex region crossed by 200
// lines, a pick in one of the parts the lines cut it into.
#include <benchmark/benchmark.h>

#include <cmath>

#include "simcad/core/sim.h"
#include "tests/width/polygon_shapes.h"

namespace {

using simcad::Point2;
using simcad::Point3;

std::vector<Point2> ToPoints(const Polygon& polygon) {
  std::vector<Point2> points;
  for (const Vertex& v : polygon) points.push_back({v.x, v.y});
  return points;
}

// x where the horizontal line at y meets the polygon's sides, sorted.
std::vector<double> CrossingsAt(const std::vector<Point2>& polygon, double y) {
  std::vector<double> xs;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point2& a = polygon[i];
    const Point2& b = polygon[(i + 1) % polygon.size()];
    if ((a.y > y) != (b.y > y)) xs.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
  }
  std::sort(xs.begin(), xs.end());
  return xs;
}

void RunTrace(benchmark::State& state, const simcad::Sim& sim, Point2 pick) {
  simcad::TracedRegion region;
  simcad::TraceFigures figures;
  bool found = false;
  for (auto _ : state) {
    found = simcad::TraceRegion(sim, pick.x, pick.y, nullptr, &region, &figures);
    benchmark::DoNotOptimize(region);
  }
  if (!found) state.SkipWithError("no region traced");
  state.counters["objects"] = static_cast<double>(figures.objects);
  state.counters["arranged"] = static_cast<double>(figures.objectsArranged);
  state.counters["sides"] = static_cast<double>(figures.sides);
  state.counters["outline"] = static_cast<double>(region.vertices.size());
}

// A tall strip of 20,000 vertices with 200 level lines whose ends lie on its sides, as
// button ① draws them; with `others`, as many more such regions with their lines stand
// beside it in the drawing.
void BM_Trace_StripCutByLevelLines(benchmark::State& state) {
  const std::size_t lines = 200;
  const std::size_t others = static_cast<std::size_t>(state.range(0));
  simcad::Sim sim;
  simcad::InitSim(sim);
  std::vector<Point2> strip = ToPoints(NoisyRectangle(20000, 7));
  double height = 0;
  for (const Point2& p : strip) height = std::max(height, p.y);
  for (std::size_t k = 0; k <= others; ++k) {
    double shift = 10000.0 * static_cast<double>(k);
    std::vector<Point2> moved = strip;
    for (Point2& p : moved) p.x += shift;
    simcad::AddPolylineEntity(sim, moved, true, 0);
    for (std::size_t i = 1; i <= lines; ++i) {
      double y = height * static_cast<double>(i) / (lines + 1) + 3.0;
      std::vector<double> xs = CrossingsAt(moved, y);
      simcad::AddLineEntity(sim, Point3{xs.front(), y, 0}, Point3{xs.back(), y, 0});
    }
  }
  RunTrace(state, sim, {1250, height * 100.5 / (lines + 1) + 3.0});
}

// A star of 20,000 vertices crossed by 200 lines through its middle at as many angles (each
// line crosses all the others there), ends well outside it.
void BM_Trace_StarCutByLinesThroughTheMiddle(benchmark::State& state) {
  simcad::Sim sim;
  simcad::InitSim(sim);
  simcad::AddPolylineEntity(sim, ToPoints(RandomStar(20000, 3, 10000, 0)), true, 0);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 200; ++i) {
    double angle = pi * (i + 0.25) / 200;
    double dx = 20000 * std::cos(angle), dy = 20000 * std::sin(angle);
    simcad::AddLineEntity(sim, Point3{-dx + 1, -dy, 0}, Point3{dx + 1, dy, 0});
  }
  RunTrace(state, sim, {2000, 20});
}

BENCHMARK(BM_Trace_StripCutByLevelLines)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Trace_StarCutByLinesThroughTheMiddle)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
