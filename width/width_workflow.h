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
  // A new line takes the current colour, linetype and lineweight; each that is
  // not ByLayer already is put back to ByLayer on the line itself.
  bool putColorByLayer = false;       // Color 256
  bool putLinetypeByLayer = false;    // Linetype "ByLayer"
  bool putLineweightByLayer = false;  // Lineweight -1
};

// What became of one line handed to AutoCAD.
enum class LineOutcome {
  Drawn,       // AddLine gave a line object (its layer may still have been refused)
  Refused,     // AddLine failed or gave no object; AutoCAD is still there
  ServerGone,  // the automation server is gone: no later call can succeed
};

// Adds the line from (xStart, y) to (xEnd, y) at the target's elevation to model
// space, puts it on the target's layer and, where the target says so, its colour,
// linetype and lineweight to ByLayer; a line with a put refused is deleted again
// and counts as refused, so every drawn line stands on that layer, ByLayer.
// Logs nothing; the caller counts the outcome.
LineOutcome AddBoundaryLine(const LineTarget& target, double xStart, double xEnd, double y);

// The pause after the boundary command, and the wait for it to end: while
// CMDACTIVE reads nonzero (or the query is refused as busy) sleeps of 100 ms, for
// at most 10 s in all, the time the queries themselves took included (a busy
// AutoCAD's refusal arrives only after the message filter's own retries); a
// command still active then is cancelled.
constexpr DWORD kBoundaryPauseMs = 300;
constexpr DWORD kTraceWaitSleepMs = 100;
constexpr DWORD kTraceWaitLimitMs = 10000;

// Every sleep of the workflow: Sleep, unless a test puts its own clock here.
extern void (*g_widthWorkflowSleep)(DWORD milliseconds);
// The clock the wait's limit is measured by, in milliseconds: GetTickCount64,
// unless a test puts its own here.
extern ULONGLONG (*g_widthWorkflowClock)();

// While more lines than this are drawn, the log pane shows their progress in one
// line, updated about once a second by the workflow's clock.
constexpr int kProgressAboveLines = 100;
constexpr ULONGLONG kProgressEveryMs = 1000;

// One run of button ①'s workflow on `document` (null: nothing happens): end a
// command left running, check the drawing (nothing changed yet), pick a point,
// then the undo mark, the area layers made usable, the trace, its width boundary
// lines, the trace deleted, the log. Everything it changes after the pick is one
// step of AutoCAD's undo; a cancelled pick changes nothing. When AutoCAD goes away at any step the
// run stops there with the connection-lost line and the closing prompt, and
// makes no further call.
void DrawWidthBoundaries(IDispatch* document);
