// Generated polygons: deterministic for a given size and seed.
#include "polygon_shapes.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

// uniform double in [lo, hi) from the generator, independent of the library's distributions.
double Uniform(std::mt19937& random, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(random()) / 4294967296.0);
}

}  // namespace

Polygon NoisyRectangle(std::size_t vertexCount, unsigned seed) {
  std::mt19937 random(seed);
  const std::size_t perSide = std::max<std::size_t>(2, vertexCount / 2);
  const double step = 20.0;
  const double height = step * static_cast<double>(perSide);
  Polygon polygon;
  for (std::size_t i = 0; i < perSide; ++i) {  // right side, upwards
    polygon.push_back({2500.0 + Uniform(random, -200, 200), step * static_cast<double>(i)});
  }
  for (std::size_t i = 0; i < perSide; ++i) {  // left side, downwards, at heights between the right side's
    polygon.push_back({Uniform(random, -200, 200), height - step * (static_cast<double>(i) + 0.5)});
  }
  return polygon;
}

Polygon Comb(std::size_t vertexCount) {
  const std::size_t teeth = std::max<std::size_t>(1, (vertexCount - std::min<std::size_t>(vertexCount, 2)) / 4);
  const double pitch = 6000.0;
  auto centre = [pitch](std::size_t i) { return pitch * static_cast<double>(i) + 3000.0; };
  Polygon polygon = {{centre(0) - 1000, 0}, {centre(teeth - 1) + 1000, 0}};
  for (std::size_t k = teeth; k-- > 0;) {
    const double c = centre(k);
    const double top = 10000.0 + 10.0 * static_cast<double>(k % 7);
    polygon.push_back({c + 1000, 1000});
    polygon.push_back({c + 2250, top});
    polygon.push_back({c - 2250, top});
    polygon.push_back({c - 1000, 1000});
  }
  return polygon;
}

Polygon Staircase(std::size_t vertexCount) {
  const std::size_t steps = std::max<std::size_t>(1, (vertexCount - std::min<std::size_t>(vertexCount, 2)) / 2);
  const double rise = 100.0;
  const double widths[3] = {2000.0, 3250.0, 4500.0};
  Polygon polygon = {{0, 0}};
  for (std::size_t i = 0; i < steps; ++i) {
    polygon.push_back({widths[i % 3], rise * static_cast<double>(i)});
    polygon.push_back({widths[i % 3], rise * static_cast<double>(i + 1)});
  }
  polygon.push_back({0, rise * static_cast<double>(steps)});
  return polygon;
}

Polygon Spiral(std::size_t vertexCount, double turns) {
  const std::size_t perCurve = std::max<std::size_t>(2, vertexCount / 2);
  const double pitch = 6000.0;  // radial growth per turn
  const double thickness = 3000.0;
  Polygon outer;
  Polygon inner;
  for (std::size_t i = 0; i < perCurve; ++i) {
    const double angle = 2 * kPi * turns * static_cast<double>(i) / static_cast<double>(perCurve - 1);
    const double r = 2000.0 + pitch * angle / (2 * kPi);
    outer.push_back({(r + thickness) * std::cos(angle), (r + thickness) * std::sin(angle)});
    inner.push_back({r * std::cos(angle), r * std::sin(angle)});
  }
  Polygon polygon = outer;
  polygon.insert(polygon.end(), inner.rbegin(), inner.rend());
  return polygon;
}

Polygon RandomStar(std::size_t vertexCount, unsigned seed, double scale, double quantum) {
  std::mt19937 random(seed);
  std::vector<double> angles;
  for (std::size_t i = 0; i < vertexCount; ++i) angles.push_back(Uniform(random, 0, 2 * kPi));
  std::sort(angles.begin(), angles.end());
  Polygon polygon;
  for (double angle : angles) {
    const double r = scale * Uniform(random, 0.3, 1.0);
    Vertex v{r * std::cos(angle), r * std::sin(angle)};
    if (quantum > 0) {
      v.x = quantum * std::round(v.x / quantum);
      v.y = quantum * std::round(v.y / quantum);
    }
    polygon.push_back(v);
  }
  return polygon;
}

Polygon NearLimitStrip(std::size_t vertexCount, unsigned seed) {
  std::mt19937 random(seed);
  const double offsets[] = {0, 0.05, -0.05, 0.0999999, -0.0999999, 0.1, -0.1, 0.1000001, -0.1000001, 1e-7, 5e-7};
  const double jogs[] = {0.05, 0.0999999, 0.1, 0.1000001, 0.2, 500, 1000};
  const double limits[] = {2500.0, 4000.0};
  const std::size_t perSide = std::max<std::size_t>(2, vertexCount / 2);
  std::vector<double> heights;  // shared by both sides, so many cut levels coincide
  double y = 0;
  for (std::size_t i = 0; i < perSide; ++i) {
    heights.push_back(y);
    y += jogs[random() % 7];
  }
  Polygon right;
  Polygon left;
  for (std::size_t i = 0; i < perSide; ++i) {
    const double limit = limits[random() % 2];
    right.push_back({limit + offsets[random() % 11], heights[i]});
    left.push_back({offsets[random() % 11], heights[(i + random() % 2) % perSide]});
  }
  std::sort(left.begin(), left.end(), [](const Vertex& a, const Vertex& b) { return a.y > b.y; });
  Polygon polygon = right;
  polygon.insert(polygon.end(), left.begin(), left.end());
  return polygon;
}

Polygon SteppedBand(std::size_t vertexCount, unsigned seed, bool straightLeft) {
  std::mt19937 random(seed);
  const double rises[] = {0.2, 50, 300, 1000, 2500};
  const double lefts[] = {0, -500, -1250, 500, 250, 1e-7};
  const double widths[] = {2000, 2500, 3000, 4000, 4500, 2500.05, 3999.95};
  // The lower end of a side's piece in a level sits this far above the level, so the
  // jog into it is horizontal, near-horizontal (a sliver) or just steep enough.
  const double lifts[] = {0, 0, 0, 0, 0.05, 0.0999999, 0.1000001};
  const std::size_t levels = std::max<std::size_t>(2, vertexCount / 4);
  std::vector<double> heights = {0};
  for (std::size_t i = 0; i < levels; ++i) heights.push_back(heights.back() + rises[random() % 5]);
  std::vector<double> left(levels);
  std::vector<double> right(levels);
  std::vector<double> leftLift(levels, 0);
  std::vector<double> rightLift(levels, 0);
  for (std::size_t i = 0; i < levels; ++i) {
    const bool keepLeft = straightLeft || (i > 0 && random() % 3 == 0);
    const bool keepRight = i > 0 && random() % 3 == 0;
    left[i] = keepLeft && i > 0 ? left[i - 1] : (straightLeft ? 0 : lefts[random() % 6]);
    right[i] = keepRight ? right[i - 1] : left[i] + widths[random() % 7];
    if (right[i] - left[i] < 1000) right[i] = left[i] + widths[random() % 7];
    const double rise = heights[i + 1] - heights[i];
    if (i > 0 && !keepRight) rightLift[i] = std::min(lifts[random() % 7], rise / 2);
    if (i > 0 && !keepLeft) leftLift[i] = std::min(lifts[random() % 7], rise / 2);
  }
  Polygon polygon;
  const auto add = [&polygon](double x, double y) {
    if (polygon.empty() || polygon.back().x != x || polygon.back().y != y) polygon.push_back({x, y});
  };
  for (std::size_t i = 0; i < levels; ++i) {  // right side, upwards
    add(right[i], heights[i] + rightLift[i]);
    add(right[i], heights[i + 1]);
  }
  for (std::size_t i = levels; i-- > 0;) {  // left side, downwards
    add(left[i], heights[i + 1]);
    add(left[i], heights[i] + leftLift[i]);
  }
  return polygon;
}

Polygon Reoriented(const Polygon& polygon, bool reverse, std::size_t start) {
  Polygon result(polygon);
  if (reverse) std::reverse(result.begin(), result.end());
  if (!result.empty()) std::rotate(result.begin(), result.begin() + start % result.size(), result.end());
  return result;
}
