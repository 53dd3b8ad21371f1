// Button ①: trace one clicked region with AutoCAD's boundary command and draw
// its width boundary lines on AREA_LINE.
#pragma once

#include <windows.h>
#include <oaidl.h>

// What AddBoundaryLine needs besides the segment, held while the lines are drawn.
struct LineTarget {
  double elevation;        // z of every point of every line: the picked point's z
  IDispatch* modelSpace;   // the document's ModelSpace collection (not owned)
  const wchar_t* layer;    // the layer every line goes on: AREA_LINE
};

// What became of one line handed to AutoCAD.
enum class LineOutcome {
  Drawn,       // AddLine gave a line object (its layer may still have been refused)
  Refused,     // AddLine failed or gave no object; AutoCAD is still there
  ServerGone,  // the automation server is gone: no later call can succeed
};

// Adds the line from (xStart, y) to (xEnd, y) at the target's elevation to model
// space and puts it on the target's layer. Logs nothing; the caller counts the outcome.
LineOutcome AddBoundaryLine(const LineTarget& target, double xStart, double xEnd, double y);

// One run of button ①'s workflow on `document` (null: nothing happens): pick a
// point, trace the region, draw its width boundary lines, delete the trace, log.
// When AutoCAD goes away at any step the run stops there with the connection-lost
// line and the closing prompt, and makes no further call.
void DrawWidthBoundaries(IDispatch* document);
