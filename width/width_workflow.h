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
// space and puts it on the target's layer; a line whose layer is refused is
// deleted again and counts as refused, so every drawn line stands on that layer.
// Logs nothing; the caller counts the outcome.
LineOutcome AddBoundaryLine(const LineTarget& target, double xStart, double xEnd, double y);

// The pause after the boundary command, and the wait for it to end: while
// CMDACTIVE reads nonzero (or the query is refused as busy) sleeps of 100 ms, at
// most 10 s of them; a command still active then is cancelled.
constexpr DWORD kBoundaryPauseMs = 300;
constexpr DWORD kTraceWaitSleepMs = 100;
constexpr DWORD kTraceWaitLimitMs = 10000;

// Every sleep of the workflow: Sleep, unless a test puts its own clock here.
extern void (*g_widthWorkflowSleep)(DWORD milliseconds);

// One run of button ①'s workflow on `document` (null: nothing happens): end a
// command left running, check the drawing, pick a point, trace the region, draw
// its width boundary lines, delete the trace, log. Everything it changes after
// the pick is one step of AutoCAD's undo. When AutoCAD goes away at any step the
// run stops there with the connection-lost line and the closing prompt, and
// makes no further call.
void DrawWidthBoundaries(IDispatch* document);
