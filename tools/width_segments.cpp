// width-segments: reads one polygon from standard input (one vertex "x y" per
// line; blank lines and lines starting with '#' ignored) and prints each width
// boundary segment as "xStart xEnd y" with 17 significant digits, in output order.
// Malformed input: one error line naming the line number, exit status 2. A value
// that is not a finite number (NaN, infinities, numbers too large for a double)
// is malformed; one too small for a normal double is read as the nearest double.
// A NUL byte has no place in a text line: a line holding one is malformed.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "width/width_analysis.h"

namespace {

// reads one finite number at *cursor, advancing past it; false when there is none.
// strtod stops at a NUL byte, which the caller then finds as an unexpected character.
bool ReadNumber(const char** cursor, double* value) {
  const char* start = *cursor;
  char* end = nullptr;
  *value = std::strtod(start, &end);
  if (end == start || !std::isfinite(*value)) return false;
  *cursor = end;
  return true;
}

const char* SkipSpaces(const char* p, const char* end) {
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// the vertex of one line; false when the line is malformed. *blank: the line holds no vertex.
bool ReadVertexLine(const std::string& line, Vertex* vertex, bool* blank) {
  const char* p = line.c_str();
  const char* end = p + line.size();
  *blank = false;
  if (std::memchr(p, '\0', line.size()) != nullptr) return false;
  p = SkipSpaces(p, end);
  if (p == end || *p == '#') {
    *blank = true;
    return true;
  }
  if (!ReadNumber(&p, &vertex->x) || p == end || !std::isspace(static_cast<unsigned char>(*p))) return false;
  p = SkipSpaces(p, end);
  return ReadNumber(&p, &vertex->y) && SkipSpaces(p, end) == end;
}

}  // namespace

int main() {
  std::vector<Vertex> vertices;
  std::string line;
  long lineNumber = 0;
  while (std::getline(std::cin, line)) {
    ++lineNumber;
    Vertex vertex{};
    bool blank = false;
    if (!ReadVertexLine(line, &vertex, &blank)) {
      std::fprintf(stderr, "width-segments: line %ld: expected two numbers \"x y\"\n", lineNumber);
      return 2;
    }
    if (!blank) vertices.push_back(vertex);
  }

  std::vector<BoundarySegment> segments;
  FindWidthBoundaries(vertices, [&segments](const BoundarySegment& s) { segments.push_back(s); });
  for (const BoundarySegment& s : segments) std::printf("%.17g %.17g %.17g\n", s.xStart, s.xEnd, s.y);
  return 0;
}
