// The connection to the running AutoCAD and its active drawing.
#pragma once

#include <windows.h>
#include <oaidl.h>

// The line the workflows log when AutoCAD went away in the middle of a run.
extern const wchar_t kConnectionLostText[];
// The prompt a run ends with (after an empty line), inviting the next press.
extern const wchar_t kClosingPromptText[];

// Attaches to the running "AutoCAD.Application", makes it visible and returns its
// active document (one reference, the caller releases it), or null after logging
// the failure (and, when AutoCAD is missing or not running, showing a message box).
IDispatch* ConnectToCad();

// The steps after the running object is found: takes over the one reference of
// `application` (released here), queries IDispatch, sets "Visible" and returns
// "ActiveDocument" (one reference) or null, logging a failed document read.
IDispatch* ActiveDocumentOf(IUnknown* application);
