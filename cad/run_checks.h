// What buttons ① and ② do with the drawing before they send it anything that
// changes it: end a command the drafter left running, refuse a drawing whose
// current layer is locked, warn of one not drawn in millimetres, and wrap the
// run's changes in one undo group. Button ③, which changes nothing, takes the
// units warning alone.
#pragma once

#include <windows.h>
#include <oaidl.h>

// Logged when the current layer is locked: the trace would be made there and
// could then be neither moved nor deleted.
extern const wchar_t kLockedLayerText[];
// Logged when the drawing shows a layout tab: the trace would go to paper space.
extern const wchar_t kLayoutTabText[];
// Logged when AutoCAD, busy, would not end the run's undo mark.
extern const wchar_t kUndoMarkOpenWarning[];
// Logged, filled with INSUNITS, when the drawing's units are neither unitless
// nor millimetres; the run goes on.
extern const wchar_t kUnitsWarningFormat[];

// Sends two ESC characters (U+001B) with SendCommand, so that a command the
// drafter left running, nested or not, ends before the tool's own text arrives.
// Returns SendCommand's HRESULT.
HRESULT CancelRunningCommand(IDispatch* document);

// Reads the integer system variable `name` with Document.GetVariable. True, with
// `*value` set, when the call succeeded and gave a VT_I2 or VT_I4; the call's
// HRESULT goes to `answer` when it is given.
bool ReadIntegerVariable(IDispatch* document, const wchar_t* name, long* value,
                         HRESULT* answer = nullptr);

// What the checks before a run decided.
enum class RunCheck {
  Go,          // nothing stands in the way (a warning may have been logged)
  Refused,     // the refusal is logged; nothing is to be sent
  ServerGone,  // AutoCAD went away during the checks; nothing is logged
};

// The checks made after the start message, before anything changes the drawing.
// When Document.ActiveSpace reads 0 (paper space), or, when it cannot be read,
// TILEMODE reads 0, logs kLayoutTabText and refuses. When Document.ActiveLayer reads as
// locked, logs kLockedLayerText and refuses; a layer that cannot be read is not
// examined. When INSUNITS reads as a value other than 0 or 4, logs the units
// warning and goes on; an unreadable INSUNITS is not examined.
RunCheck CheckDrawingBeforeRun(IDispatch* document);

// The units check alone, for a run that changes nothing in the drawing: when
// INSUNITS reads as a value other than 0 or 4, logs the units warning; Go, or
// ServerGone when AutoCAD went away.
RunCheck WarnUnlessMillimetres(IDispatch* document);

// Document.StartUndoMark: everything until the matching EndUndoMark is one step of
// AutoCAD's undo. UNDOCTL is read first: with undo off (bit 1 clear) no mark is
// made; with a group left open (bit 8) EndUndoMark closes it first. An unreadable
// UNDOCTL is no reason not to mark. True when the mark was started; only then is
// CloseUndoMark due. The HRESULT of the call that failed last (S_OK when none)
// goes to `answer` when it is given, so a gone AutoCAD shows there.
bool OpenUndoMark(IDispatch* document, HRESULT* answer = nullptr);

// Document.EndUndoMark, only while UNDOCTL says a group is open (or cannot be
// read). Returns EndUndoMark's HRESULT (a busy AutoCAD refuses it), S_OK when no
// group was open, or the UNDOCTL read's when it found AutoCAD gone.
HRESULT CloseUndoMark(IDispatch* document);
