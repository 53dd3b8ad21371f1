// The log pane: the main window's read-only multi-line edit control, the
// program's running log of progress, results and errors.
#pragma once

#include <windows.h>

#include <string>

// The log pane's handle: null until the main window's WM_CREATE sets it, and null
// again once the window is destroyed.
extern HWND g_logPane;

// Appends `text` (LF line breaks inside, no final break) to the end of `pane`
// as complete lines, dropping any selection the user made; a null pane does nothing.
void AppendLog(HWND pane, const std::wstring& text);

// Where the next appended line will begin: the pane's text length now (0 for a
// null pane).
int LogEnd(HWND pane);

// Replaces what the pane holds from `start` (a LogEnd taken earlier) to its end
// with `text` as complete lines, as AppendLog writes them: a line that is
// updated in place. A null pane does nothing.
void ReplaceLogFrom(HWND pane, int start, const std::wstring& text);

// Removes what the pane holds from `start` (a LogEnd taken earlier) to its end:
// a line updated in place that is not to stay. A null pane does nothing.
void RemoveLogFrom(HWND pane, int start);
