// The straightforward width analysis, kept as the reference the product's fast
// analysis must equal exactly: every pair of edges for crossings, every edge per
// slab, every pair of spans of neighbouring slabs, and segments lying on one another
// joined after plain sorts by height and by start. Cubic on many-span shapes.
#pragma once

#include <vector>

#include "width/width_analysis.h"

// Same contract and output as FindWidthBoundaries.
void ReferenceFindWidthBoundaries(const std::vector<Vertex>& vertices, const SegmentSink& sink);
