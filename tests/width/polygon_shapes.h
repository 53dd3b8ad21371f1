// Generated polygons for the width analysis's differential tests and benchmarks.
#pragma once

#include <cstddef>
#include <vector>

#include "width/width_analysis.h"

using Polygon = std::vector<Vertex>;

// About vertexCount vertices: a tall strip about 2500 wide whose sides wobble by up to 200.
Polygon NoisyRectangle(std::size_t vertexCount, unsigned seed);
// 2 + 4 * teeth vertices: a base with flared teeth 2000 wide at the bottom, 4500 at the top.
Polygon Comb(std::size_t vertexCount);
// 2 + 2 * steps vertices: one straight side, the other stepping through widths 2000, 3250, 4500.
Polygon Staircase(std::size_t vertexCount);
// A spiral arm about 3000 thick with `turns` turns, outline of about vertexCount vertices.
Polygon Spiral(std::size_t vertexCount, double turns);
// Star-shaped polygon around the origin, radii in [0.3, 1] * scale; quantum > 0 rounds
// every coordinate to a multiple of it (shared heights, collinear and repeated vertices).
Polygon RandomStar(std::size_t vertexCount, unsigned seed, double scale, double quantum);
// A strip whose sides sit at or within about 0.1 of the width limits, with near-horizontal
// jogs (heights 0.05 to 0.1000001) and heights shared between the two sides.
Polygon NearLimitStrip(std::size_t vertexCount, unsigned seed);
// About vertexCount vertices: a band of levels whose two sides jog out or in at the same
// heights, each side sometimes straight on through a level (a collinear vertex) and
// sometimes jogging by a near-horizontal side (slivers of slab with no span). With
// straightLeft the left side is one straight line with a vertex at every level.
Polygon SteppedBand(std::size_t vertexCount, unsigned seed, bool straightLeft);
// The polygon reversed (reverse = true) and started at vertex `start`.
Polygon Reoriented(const Polygon& polygon, bool reverse, std::size_t start);
